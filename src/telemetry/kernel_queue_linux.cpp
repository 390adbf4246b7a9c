#include "telemetry/kernel_queue_linux.h"

#include <unistd.h>

#include <cerrno>

namespace monitor {

bool drainKernelQueue(int fd, char* buf, std::size_t size, int limit,
                      const std::function<void(std::string_view)>& each) {
  bool any = false;
  for (int i = 0; i < limit; ++i) {
    ssize_t n = ::read(fd, buf, size);
    if (n > 0) {
      any = true;
      if (each) each(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // ENOBUFS on a routing socket: the queue overflowed and notices were dropped.
    return any || n == 0 || errno != EAGAIN;
  }
  return true;
}

}  // namespace monitor
