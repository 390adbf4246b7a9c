#pragma once
// A folder of a test's own: made empty and unique under the system's temporary folder, and
// removed with everything in it when the test is done, even after a test took its permissions.
#include <filesystem>
#include <string>
#include <string_view>

namespace monitor::testing {

class tempFolder {
 public:
  // Throws when no folder can be made: a test cannot go on without it.
  explicit tempFolder(std::string_view stem = "monitor-test");
  ~tempFolder();
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace monitor::testing
