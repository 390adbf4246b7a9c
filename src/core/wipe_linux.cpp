/*
 * Nonempty ranges go to explicit_bzero; with n zero, p may be null.
 */
#include <string.h>

#include "core/wipe.h"

namespace monitor {

void wipeBytes(void* p, std::size_t n) {
  if (n) explicit_bzero(p, n);
}

}  // namespace monitor
