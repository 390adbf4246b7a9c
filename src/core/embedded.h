#pragma once
// The page files built into the executable, by file name (no folders).
#include <optional>
#include <string_view>

namespace monitor {
std::optional<std::string_view> embeddedFile(std::string_view name);
}
