#pragma once
// Memory the program has freed but the allocator still keeps.

namespace monitor {

// Hands freed heap pages back to the system. Thousands of connections leave their I/O threads'
// heaps full of free holes that the allocator keeps resident; this walks every heap, so it runs
// rarely and off the I/O threads.
void returnFreedMemory();

}  // namespace monitor
