#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/module_loader.h"

namespace monitor {

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> candidates(const std::string& file) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  return {dir / file, dir.parent_path() / MONITOR_MODULE_DIR / file};
}

}  // namespace

void* moduleLoader::entry() {
  if (tried_) return entry_;
  tried_ = true;
  auto paths = candidates(file_);
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | (global_ ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!handle) {
      error_ = dlerror();
      return nullptr;
    }
    entry_ = dlsym(handle, symbol_.c_str());
    if (!entry_) error_ = path.string() + ": no " + symbol_;
    return entry_;
  }
  error_ = file_ + " not found";
  if (!paths.empty()) error_ += " in " + paths.front().parent_path().string();
  return nullptr;
}

}  // namespace monitor
