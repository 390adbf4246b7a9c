#pragma once
// Reading and saving window.json for the window host: live values in, the stored record out,
// written only when something changed, whole or not at all.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "desktop/desktop.h"

namespace monitor {

// Loads root/window.json into d; a missing or unusable file leaves the defaults in place.
void read(desktop& d);

enum class saveResult {
  skipped,    // not ready, changing or closing
  unchanged,  // nothing differs from the stored record
  written,
  failed,  // the page was told; pos is kept so the next save tries again
};

// The record the next save would write: pos with the live values, geometry only from a window
// that is shown, not minimised, not maximised and not full screen; another monitor's geometry
// is never carried over.
placement nextPlacement(hostScope& h);

// Writes window.json if anything changed.
saveResult save(hostScope& h);

// Writes text to root/window.json through root/window.json.tmp (mode 0600, flushed to disk
// before the rename), so window.json is always either the old or the new file.
std::error_code writeWindowFile(const std::filesystem::path& root, std::string_view text);

}  // namespace monitor
