#pragma once
// One property of a udev database record (/run/udev/data/<device>): "E:KEY=value" lines.
#include <optional>
#include <string_view>

namespace monitor {

// The value of "E:key=" in the record as udev wrote it (escapes kept); nullopt without such a
// line.
std::optional<std::string_view> udevProperty(std::string_view record, std::string_view key);

}  // namespace monitor
