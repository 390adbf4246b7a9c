/*
 * Lists /proc/self/task without the dot entries; the set is empty when the folder cannot be
 * opened.
 */
#include "support/threads.h"

#include <dirent.h>

namespace monitor::testing {

std::set<std::string> threadIds() {
  std::set<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(d);
  }
  return ids;
}

}  // namespace monitor::testing
