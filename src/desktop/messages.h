#pragma once
// The page's messages to the host: recognised in a fixed order by exact bytes, checked silently
// (anything malformed is dropped with state unchanged), answered only for window actions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"

namespace monitor {

// Handles one message; source is the URI of the document that sent it (nullopt when unknown).
void onPageMessage(hostScope& h, std::optional<std::string_view> source, std::string_view message);

// The window action after "window:"; false when it is not one.
bool windowAction(hostScope& h, std::string_view action);

struct windowState {
  std::vector<std::string> Screens;
  std::int64_t Active = 0;
  bool Full = false;
  bool Startup = false;
  bool Tray = false;
  bool Locked = false;
  std::string Error;
};

// The state reply after an action that ended with error ("" for none).
windowState currentWindowState(hostScope& h, std::string error);
// Compact JSON, keys in the fixed order.
std::string encodeWindowState(const windowState& s);
// "window.windowState(" + JSON + ")"
std::string windowStateScript(const windowState& s);

inline constexpr std::string_view startupChangeFailed =
    "Не удалось изменить автозапуск. Проверь запись от другой копии MONITOR.";
inline constexpr std::string_view startupLocked =
    "Автозапуск занят другой копией MONITOR или недоступен.";

// Argument rules, pure.
// Drive letters A..Z strictly ascending, at most 26 (empty = all).
bool validDrives(std::string_view letters);
// A decimal 0..1023.
std::optional<std::uint16_t> parseLayers(std::string_view text);
// A decimal monitor index below count.
std::optional<std::size_t> parseScreenIndex(std::string_view text, std::size_t count);

}  // namespace monitor
