#pragma once
// The NVMe SMART / Health Information log page (log identifier 02h) through the admin command
// pass-through of an NVMe device opened read-only.
#include <cstdint>
#include <optional>
#include <vector>

namespace monitor {

inline constexpr std::size_t nvmeLogSize = 512;

// The 512-byte page for the whole controller; nullopt when the command fails.
std::optional<std::vector<std::uint8_t>> nvmeSmartLog(int fd);

}  // namespace monitor
