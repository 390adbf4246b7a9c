#pragma once
// What the entries of /proc say about a process without reading its texts: its number and the
// file name of its executable.
#include <cstdint>
#include <optional>
#include <string>

namespace monitor {

// A directory entry name that is a process id.
std::optional<std::uint32_t> parsePid(const char* name);

// The file name of the process's executable under procRoot. The kernel's comm keeps only 15
// bytes and any process may rename itself; the executable's path is neither cut nor chosen by
// the process. Empty when the link cannot be read (another user's process, a kernel thread,
// gone).
std::string exeName(const std::string& procRoot, std::uint32_t pid);

}  // namespace monitor
