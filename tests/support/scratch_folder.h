#pragma once
// A fresh folder for one test's files: made empty and unique under the system's temporary
// folder, and removed with everything in it at the end, even after a test took its permissions.
#include <filesystem>
#include <string>
#include <string_view>

namespace monitor::testing {

class scratchFolder {
 public:
  // Named after `stem`; throws when no folder can be made, as a test cannot go on without it.
  explicit scratchFolder(std::string_view stem = "monitor-test");
  ~scratchFolder();
  scratchFolder(const scratchFolder&) = delete;
  scratchFolder& operator=(const scratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace monitor::testing
