/*
 * Turns the window's state into a list of menu items and a chosen id back into an action. menu
 * asks currentTrayMenu for the items and hands them to the port with a callback into menuChoice,
 * so the ids are the only link between what was shown and what is done.
 */
#include "desktop/tray_menu.h"

namespace monitor {

namespace {

menuItem separator() {
  return {0, "", false, true};
}

void switchStartup(hostScope& h) {
  auto entry = startupEntry(h.startup);
  // The wanted state is the opposite of the current one. An entry that can't be read stops here
  // before setStartup runs, so nothing is written on a guess.
  if (entry.error || setStartup(h.startup, h.command, !startupIsOurs(entry, h.command)))
    h.port.showError(startupMenuFailed);
}

}  // namespace

std::vector<menuItem> trayMenu(const desktop& d, const std::vector<monitor>& list,
                               std::optional<std::size_t> active, bool startupChecked) {
  std::vector<menuItem> items;
  if (d.hidden) items.push_back({menuShow, "Показать MONITOR"});
  if (!d.hidden && d.tray) items.push_back({menuToTray, "Свернуть в трей"});
  items.push_back({menuFull, "Во весь экран     F", d.full});
  items.push_back({menuAI, "Локальный ИИ и порты     I"});
  items.push_back({menuWindow, "Окно и запуск"});
  items.push_back(separator());
  for (std::size_t i = 0; i < list.size(); ++i)
    items.push_back({menuMonitorBase + static_cast<int>(i), screenLabel(i, list[i]), active == i});
  items.push_back(separator());
  items.push_back({menuStartup, "Запускать при входе в Windows", startupChecked});
  items.push_back(separator());
  items.push_back({menuExit, "Выход"});
  return items;
}

std::vector<menuItem> currentTrayMenu(hostScope& h) {
  if (h.d.check || !h.d.ready) return {};
  auto list = screens(h.port);
  return trayMenu(h.d, list, indexOfDevice(list, current(h).device),
                  startupIsOurs(startupEntry(h.startup), h.command));
}

void menuChoice(hostScope& h, int id) {
  switch (id) {
    case menuShow:
      restore(h);
      return;
    case menuToTray:
      hide(h);
      return;
    case menuFull:
      // restore comes first because fullscreen ignores a hidden window. It leaves d.full alone, so
      // a window hidden in full screen comes back that way and is then switched out of it.
      restore(h);
      fullscreen(h, !h.d.full);
      return;
    case menuAI:
      restore(h);
      pageScript(h, "window.openAISettings()");
      return;
    case menuWindow:
      restore(h);
      pageScript(h, "window.showWindowOptions()");
      return;
    case menuStartup:
      switchStartup(h);
      return;
    case menuExit:
      h.port.post(windowMessage::close);
      return;
  }
  auto list = screens(h.port);
  // The monitors are read again, as they may have changed since the menu was built. With two of
  // them 100 and 101 are valid and 102 does nothing; testing the base first keeps a negative
  // difference out of the unsigned cast.
  if (id >= menuMonitorBase && static_cast<std::size_t>(id - menuMonitorBase) < list.size())
    toMonitor(h, list[static_cast<std::size_t>(id - menuMonitorBase)]);
}

void menu(hostScope& h) {
  auto items = currentTrayMenu(h);
  if (items.empty()) return;
  // The scope lives as long as the window, so the choice may arrive after this returns.
  h.port.showTrayMenu(items, [&h](int id) { menuChoice(h, id); });
}

}  // namespace monitor
