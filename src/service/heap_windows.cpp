#include "service/heap.h"

#include <malloc.h>

namespace monitor {

// The process heap sets its own limits.
void fixHeapLimits() {}

void returnFreedMemory() {
  _heapmin();
}

}  // namespace monitor
