#pragma once
// Draining a non-blocking descriptor on which the kernel queues notices (a routing socket, an
// inotify descriptor), for readers that only need to know whether something happened.
#include <cstddef>
#include <functional>
#include <string_view>

namespace monitor {

// Reads what is queued on fd, at most limit reads of up to size bytes into buf, each read's
// bytes handed to each (a datagram longer than size arrives cut). True when anything came, or
// the queue could not be confirmed empty (notices lost, an error, more than limit reads): a
// change too many, never one too few.
bool drainKernelQueue(int fd, char* buf, std::size_t size, int limit,
                      const std::function<void(std::string_view)>& each = {});

}  // namespace monitor
