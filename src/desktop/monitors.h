#pragma once
// The monitors the window can live on, and the rules that choose one and fit the window into it.
// Everything here is pure: the platform only lists the monitors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/placement.h"

namespace monitor {

// A rectangle in virtual-screen pixels; Right and Bottom are exclusive.
struct rect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;

  std::int32_t width() const { return Right - Left; }
  std::int32_t height() const { return Bottom - Top; }
  bool operator==(const rect&) const = default;
};

struct monitor {
  std::string device;  // stable name of the output, stored as window.json's Device
  rect screen;         // the whole monitor
  rect work;           // without panels and docks
  bool primary = false;
  bool operator==(const monitor&) const = default;
};

// The stand-in used when no usable monitor is reported: "default", 1280 x 720, primary.
monitor substituteMonitor();

// The listed monitors without those whose work area has no positive size; the substitute alone
// when none is left. Never empty.
std::vector<monitor> screensOr(std::vector<monitor> listed);

// Index of the monitor the window belongs on: the one named device, else the primary; on first
// start (device empty) the widest monitor lying entirely above the primary, earlier on ties.
std::size_t pickMonitor(const std::vector<monitor>& list, std::string_view device);

// The window rectangle for a monitor and the stored geometry: always inside the work area, the
// centred 80 % default whenever the stored geometry belongs to another monitor or is too small.
rect place(const monitor& m, const placement& p);

// The area two rectangles share; 0 when they do not overlap.
std::int64_t overlapArea(const rect& a, const rect& b);

// The monitor of list sharing the most area with r, else the one nearest to its centre;
// nullopt for an empty list. The same rule as the platform's "monitor nearest to a window".
std::optional<std::size_t> nearestTo(const std::vector<monitor>& list, const rect& r);

// Index of the monitor named device; nullopt when none is.
std::optional<std::size_t> indexOfDevice(const std::vector<monitor>& list, std::string_view device);

// "Экран N · W × H" with " · основной" for the primary, else " · верхний" for one above y = 0.
// index is 0-based; the label counts from 1.
std::string screenLabel(std::size_t index, const monitor& m);

// The fixed window of the panel check: 1929 x 1176 at 0, 0.
inline constexpr rect panelCheckRect{0, 0, 1929, 1176};

}  // namespace monitor
