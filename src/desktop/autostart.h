#pragma once
// The XDG autostart desktop entry that stands for the start-at-login value: its Exec line holds
// the quoted command. Pure text rules; the file itself is read and written at the edge.
#include <optional>
#include <string>
#include <string_view>

namespace monitor {

// The entry's Name.
inline constexpr std::string_view autostartName = "KESTO Monitor";

// The whole file for a command ("\"path\"").
std::string autostartText(std::string_view command);

// The start value a file stands for: the command when its Exec holds one quoted argument,
// else the unescaped Exec text; "" when the file has no Exec in its [Desktop Entry] group.
std::string autostartValue(std::string_view fileText);

}  // namespace monitor
