#pragma once
// The tray menu as data, and what each item does.
#include <optional>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/monitors.h"
#include "desktop/window_actions.h"

namespace monitor {

inline constexpr int menuShow = 1;
inline constexpr int menuToTray = 2;
inline constexpr int menuFull = 3;
inline constexpr int menuStartup = 4;
inline constexpr int menuExit = 5;
inline constexpr int menuAI = 6;
inline constexpr int menuWindow = 7;
inline constexpr int menuMonitorBase = 100;  // + monitor index

// The items in order. active is the index of the monitor holding the window.
std::vector<menuItem> trayMenu(const desktop& d, const std::vector<monitor>& list,
                               std::optional<std::size_t> active, bool startupChecked);

// The menu for the current state (nothing in check mode or before ready, so empty then).
std::vector<menuItem> currentTrayMenu(hostScope& h);

// Carries out a chosen item; 0 and unknown ids do nothing.
void menuChoice(hostScope& h, int id);

// Builds the menu and shows it through the port.
void menu(hostScope& h);

inline constexpr std::string_view startupMenuFailed =
    "Не удалось изменить автозапуск. Проверь права и наличие записи от другой копии MONITOR.";

}  // namespace monitor
