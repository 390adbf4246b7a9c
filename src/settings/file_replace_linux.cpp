#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "settings/file_replace.h"

namespace monitor {

namespace {

std::error_code lastError() {
  return {errno, std::system_category()};
}

std::error_code writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable.
void syncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code replaceFile(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view text, unsigned mode) {
  // O_NOFOLLOW: a link planted at the temporary name is not followed to another file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0) return lastError();
  // The mode of an older temporary file, or one narrowed by the umask, is set again.
  std::error_code e;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) e = lastError();
  if (!e) e = writeAll(fd, text);
  if (!e && ::fsync(fd) != 0) e = lastError();
  if (::close(fd) != 0 && !e) e = lastError();
  if (!e && ::rename(temp.c_str(), target.c_str()) != 0) e = lastError();
  if (e) return e;
  syncFolder(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
  return {};
}

}  // namespace monitor
