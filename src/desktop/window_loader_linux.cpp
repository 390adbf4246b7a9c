// Loads the window module from beside the executable (a build tree) or from the installed
// program's library folder, never from a path the environment or the working folder names.
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "desktop/window_module.h"

namespace monitor {

namespace {

namespace fs = std::filesystem;

constexpr const char* moduleName = "monitor-window.so";

std::vector<fs::path> candidates() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  return {dir / moduleName, dir.parent_path() / MONITOR_WINDOW_MODULE_DIR / moduleName};
}

}  // namespace

const windowEntries* windowLoader::entries() {
  if (tried_) return entries_;
  tried_ = true;
  auto paths = candidates();
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    // Every symbol bound now: a module that does not fit this program fails here, not later.
    // Global, as if linked in: GTK finds types and signal handlers by name in the program's
    // global symbols.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      error_ = dlerror();
      return nullptr;
    }
    auto entry = reinterpret_cast<const windowEntries* (*)()>(dlsym(handle, windowEntriesSymbol));
    if (!entry) {
      error_ = path.string() + ": no " + windowEntriesSymbol;
      return nullptr;
    }
    entries_ = entry();
    return entries_;
  }
  error_ = std::string(moduleName) + " not found";
  if (!paths.empty()) error_ += " in " + paths.front().parent_path().string();
  return nullptr;
}

}  // namespace monitor
