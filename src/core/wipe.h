#pragma once
// Overwriting memory that held a secret, in a way the compiler may not leave out as a dead store.
#include <cstddef>

namespace monitor {

// Sets n bytes at p to zero.
void wipeBytes(void* p, std::size_t n);

}  // namespace monitor
