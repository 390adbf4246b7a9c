#pragma once
// Memory the program has freed but the allocator still keeps.

namespace monitor {

// Keeps the allocator's limits for handing memory back where they start. Left to itself it
// raises them after each large block it frees, and then keeps up to twice that block's size
// unused at the top of every thread's heap for good. Also frees small blocks straight into
// their heap, so that the free top of a thread's heap goes back once the thread's work is done.
void fixHeapLimits();

// Hands freed heap pages back to the system. Thousands of connections leave their I/O threads'
// heaps full of free holes that the allocator keeps resident; this walks every heap, so it runs
// rarely and off the I/O threads.
void returnFreedMemory();

}  // namespace monitor
