// Random bytes straight from the kernel's generator: a process that never opens a TLS
// connection then never starts OpenSSL's own generator, which costs two megabytes of memory.
#include <sys/random.h>

#include <cerrno>

#include "core/codec.h"

namespace monitor {

std::optional<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t done = 0; done < n;) {
    ssize_t got = getrandom(out.data() + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    done += static_cast<size_t>(got);
  }
  return out;
}

}  // namespace monitor
