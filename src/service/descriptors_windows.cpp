#include "service/descriptors.h"

namespace monitor {

// Sockets on Windows are not counted against a per-process soft limit: nothing to raise.
void raiseDescriptorLimit() {}

}  // namespace monitor
