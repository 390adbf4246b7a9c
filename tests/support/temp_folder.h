#pragma once
// A fresh folder under the system's temporary folder, removed with its contents at the end.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace monitor::testing {

struct tempFolder {
  std::filesystem::path path;
  explicit tempFolder(const std::string& prefix = "monitor-test") {
    std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path = mkdtemp(t.data());
  }
  ~tempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;
};

}  // namespace monitor::testing
