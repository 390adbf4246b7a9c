#pragma once
// A fresh folder for one test's files, removed with everything in it at the end.
#include <filesystem>
#include <string_view>

namespace monitor::testing {

class scratchFolder {
 public:
  // Under the system's temporary folder, named after `stem`, this process and a counter.
  explicit scratchFolder(std::string_view stem);
  ~scratchFolder();
  scratchFolder(const scratchFolder&) = delete;
  scratchFolder& operator=(const scratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace monitor::testing
