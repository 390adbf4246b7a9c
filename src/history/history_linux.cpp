#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "history/history.h"

namespace monitor {

namespace {
std::error_code lastError() {
  return {errno, std::generic_category()};
}
}  // namespace

std::error_code appendHistory(const std::filesystem::path& path, std::string_view header,
                              std::string_view line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return lastError();
  std::error_code ec;
  struct stat st;
  std::string data;
  if (::fstat(fd, &st) != 0) {
    ec = lastError();
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    if (st.st_size == 0) data = header;
    data += line;
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ec = n < 0 ? lastError() : std::make_error_code(std::errc::io_error);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // A partial row would swallow the next one: cut the file back to where it stood.
    if (ec && done > 0) {
      while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
      }
    }
  }
  if (::close(fd) != 0 && !ec) ec = lastError();
  return ec;
}

}  // namespace monitor
