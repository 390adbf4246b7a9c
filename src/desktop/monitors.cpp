/*
 * Filters a list of monitors, picks one by index and fits a window rectangle into it, keeping no
 * state between calls. An index is good only for the list it was computed from. pickMonitor
 * answers 0 even for an empty list, so a list passed through screensOr first is what guarantees
 * that the index exists.
 */
#include "desktop/monitors.h"

#include <algorithm>
#include <limits>

namespace monitor {

monitor substituteMonitor() {
  rect r{0, 0, 1280, 720};
  return {"default", r, r, true};
}

std::vector<monitor> screensOr(std::vector<monitor> listed) {
  std::erase_if(listed,
                [](const monitor& m) { return m.work.width() <= 0 || m.work.height() <= 0; });
  if (listed.empty()) listed.push_back(substituteMonitor());
  return listed;
}

std::size_t pickMonitor(const std::vector<monitor>& list, std::string_view device) {
  std::size_t primary = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!device.empty() && list[i].device == device) return i;
    if (list[i].primary) primary = i;
  }
  // A named device that is not listed ends here with the primary, or 0 if none is flagged; only an
  // empty name goes on to the search.
  if (!device.empty() || list.empty()) return primary;
  std::optional<std::size_t> widest;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Bottom is exclusive, so a monitor ending at y = 0 is still above a primary starting there.
    // The primary, given a positive height, rules itself out.
    if (list[i].screen.Bottom > list[primary].screen.Top) continue;
    if (!widest || list[i].screen.width() > list[*widest].screen.width()) widest = i;
  }
  return widest.value_or(primary);
}

rect place(const monitor& m, const placement& p) {
  const std::int32_t w = m.work.width();
  const std::int32_t h = m.work.height();
  if (w <= 0 || h <= 0) return m.screen;
  std::int32_t x = p.X, y = p.Y, width = p.Width, height = p.Height;
  if (p.Device != m.device || width < 320 || height < 240) {
    // Widened first so that 4 * w can't overflow. A 1920 x 1040 work area gives 1536 x 832 at 192,
    // 104.
    width = 4 * static_cast<std::int64_t>(w) / 5;
    height = 4 * static_cast<std::int64_t>(h) / 5;
    x = (w - width) / 2;
    y = (h - height) / 2;
  }
  // Size is cut before position: std::clamp needs its upper bound w - width to be no less than 0.
  width = std::min(width, w);
  height = std::min(height, h);
  x = std::clamp(x, 0, w - width);
  y = std::clamp(y, 0, h - height);
  return {m.work.Left + x, m.work.Top + y, m.work.Left + x + width, m.work.Top + y + height};
}

namespace {

std::int64_t distanceSquared(const rect& r, std::int64_t x, std::int64_t y) {
  // The last column is Right - 1, hence the + 1: x = 5200 is 1361 away from Right = 3840.
  std::int64_t dx = x < r.Left ? r.Left - x : (x >= r.Right ? x - r.Right + 1 : 0);
  std::int64_t dy = y < r.Top ? r.Top - y : (y >= r.Bottom ? y - r.Bottom + 1 : 0);
  return dx * dx + dy * dy;
}

}  // namespace

std::int64_t overlapArea(const rect& a, const rect& b) {
  // In 64 bits: the difference of two far-apart edges does not fit 32.
  std::int64_t w = std::int64_t{std::min(a.Right, b.Right)} - std::max(a.Left, b.Left);
  std::int64_t h = std::int64_t{std::min(a.Bottom, b.Bottom)} - std::max(a.Top, b.Top);
  // Both signs are tested, since two negative extents would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

std::optional<std::size_t> nearestTo(const std::vector<monitor>& list, const rect& r) {
  if (list.empty()) return std::nullopt;
  std::size_t best = 0;
  std::int64_t bestArea = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto a = overlapArea(list[i].screen, r);
    if (a > bestArea) bestArea = a, best = i;
  }
  // With no overlap anywhere the first pass decides nothing, and the centre's distance chooses
  // instead.
  if (bestArea > 0) return best;
  std::int64_t cx = (std::int64_t{r.Left} + r.Right) / 2, cy = (std::int64_t{r.Top} + r.Bottom) / 2;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto d = distanceSquared(list[i].screen, cx, cy);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return best;
}

std::optional<std::size_t> indexOfDevice(const std::vector<monitor>& list,
                                         std::string_view device) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].device == device) return i;
  return std::nullopt;
}

std::string screenLabel(std::size_t index, const monitor& m) {
  std::string s = "Экран " + std::to_string(index + 1) + " · " + std::to_string(m.screen.width()) +
                  " × " + std::to_string(m.screen.height());
  if (m.primary)
    s += " · основной";
  else if (m.screen.Bottom <= 0)
    s += " · верхний";
  return s;
}

}  // namespace monitor
