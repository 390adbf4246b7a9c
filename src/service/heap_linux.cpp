#include "service/heap.h"

#include <malloc.h>

namespace monitor {

void fixHeapLimits() {
  // glibc's own defaults: blocks from 128 KiB on are mapped apart, and a heap whose free top
  // passes 128 KiB gives it back. Setting one turns their adjustment off.
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Small blocks freed into the fast bins are merged into a thread heap's free top only later,
  // by a pass that never hands that top back; a serving loop's heap could then stay at its peak
  // after the loop ended. Without fast bins each free merges at once and a large free top is
  // handed back. The per-thread cache in front keeps small blocks as fast as before.
  mallopt(M_MXFAST, 0);
}

void returnFreedMemory() {
  // glibc gives back only the top of each heap by itself; this also releases the free pages
  // between the blocks still in use.
  malloc_trim(0);
}

}  // namespace monitor
