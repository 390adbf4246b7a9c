#include "service/heap.h"

#include <malloc.h>

namespace monitor {

void returnFreedMemory() {
  // glibc gives back only the top of each heap by itself; this also releases the free pages
  // between the blocks still in use.
  malloc_trim(0);
}

}  // namespace monitor
