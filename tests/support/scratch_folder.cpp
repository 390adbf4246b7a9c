#include "support/scratch_folder.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace monitor::testing {

scratchFolder::scratchFolder(std::string_view stem) {
  static std::atomic<unsigned> made{0};
  path_ = std::filesystem::temp_directory_path() /
          (std::string(stem) + "-" + std::to_string(getpid()) + "-" + std::to_string(made++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

scratchFolder::~scratchFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace monitor::testing
