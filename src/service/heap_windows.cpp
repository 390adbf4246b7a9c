#include "service/heap.h"

#include <malloc.h>

namespace monitor {

void returnFreedMemory() {
  _heapmin();
}

}  // namespace monitor
