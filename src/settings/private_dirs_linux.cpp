/*
 * Creates a directory path one component at a time, then checks that the whole path leads to a
 * directory.
 */
#include <sys/stat.h>

#include <cerrno>

#include "settings/settings_path.h"

namespace monitor {

std::error_code makePrivateDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return {errno, std::generic_category()};
  }
  // EEXIST also comes back for a plain file, so the final type needs its own check.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace monitor
