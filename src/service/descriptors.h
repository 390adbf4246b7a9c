#pragma once
// How many files and sockets the program may hold open at once.

namespace monitor {

// Raises the soft limit to the hard one. Each local client's keep-alive connection takes a
// descriptor, and with the usual soft limit of 1024 a thousand idle connections from any local
// process would lock every other client out until they time out.
void raiseDescriptorLimit();

}  // namespace monitor
