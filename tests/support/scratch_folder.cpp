/*
 * Makes a uniquely named folder in the constructor and deletes its tree in the destructor, which
 * takes errors as codes so that a failed cleanup does not throw.
 */
#include "support/scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace monitor::testing {

namespace fs = std::filesystem;

scratchFolder::scratchFolder(std::string_view stem) {
  std::string pattern = (fs::temp_directory_path() / stem).string() + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (!::mkdtemp(pattern.data()))
    throw fs::filesystem_error("cannot make a scratch folder", pattern,
                               std::error_code(errno, std::generic_category()));
  path_ = pattern;
}

scratchFolder::~scratchFolder() {
  std::error_code ec;
  if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1)) return;
  // A test left a folder without write or search permission: give them back and try again.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  std::error_code walk;
  for (auto it = fs::recursive_directory_iterator(path_, walk); !walk && it != fs::end(it);
       it.increment(walk)) {
    // Permissions come back before increment opens the folder; links are skipped so that their
    // targets keep their own.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

}  // namespace monitor::testing
