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

// The length of the file up to its last line feed. A process killed while writing a row (between
// two pages of one write) leaves the row cut short, and the next row would run on from it.
// Rows are short: a tail of 4 KiB without a line feed is not a cut row and is kept.
off_t wholeRows(int fd, off_t size) {
  char tail[4096];
  off_t from = size > static_cast<off_t>(sizeof tail) ? size - static_cast<off_t>(sizeof tail) : 0;
  ssize_t n = ::pread(fd, tail, static_cast<std::size_t>(size - from), from);
  if (n != size - from || (n > 0 && tail[n - 1] == '\n')) return size;
  for (ssize_t i = n - 1; i >= 0; --i)
    if (tail[i] == '\n') return from + i + 1;
  return from == 0 ? 0 : size;
}
}  // namespace

std::error_code appendHistory(const std::filesystem::path& path, std::string_view header,
                              std::string_view line) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return lastError();
  std::error_code ec;
  struct stat st;
  std::string data;
  if (::fstat(fd, &st) != 0) {
    ec = lastError();
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    if (off_t whole = wholeRows(fd, st.st_size); whole < st.st_size) {
      if (::ftruncate(fd, whole) == 0) st.st_size = whole;
    }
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
