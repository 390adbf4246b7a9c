#pragma once
// Where the program keeps its remembered state: the settings folder and its window.json.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "settings/placement.h"

namespace monitor {

// The settings folder from the three environment values ("" = unset): LOCALAPPDATA, else
// XDG_DATA_HOME (only when absolute), else HOME/.local/share; then KESTO/Monitor. nullopt when
// none gives a base.
std::optional<std::filesystem::path> settingsRootFrom(std::string_view localAppData,
                                                      std::string_view xdgDataHome,
                                                      std::string_view home);
// The same from this process's environment.
std::optional<std::filesystem::path> settingsRoot();

// root/window.json
std::filesystem::path windowFile(const std::filesystem::path& root);

// The text of root/window.json, at most maxSettingsFile + 1 bytes of it (so that a larger file
// reads as too large, never whole); nullopt when it is missing, not a file or unreadable.
std::optional<std::string> readWindowText(const std::filesystem::path& root);

// root/letters.json: the drive letters given to volumes. It sits beside window.json, which
// belongs to the window host, and is written by the disk tasks alone.
std::filesystem::path lettersFile(const std::filesystem::path& root);

// The text of a settings file, at most cap + 1 bytes of it; nullopt when it is missing, not a
// regular file or unreadable.
std::optional<std::string> readSettingsText(const std::filesystem::path& file, std::size_t cap);

// window.json of root as a record; nullopt when missing, unreadable or not usable. Readers that
// own one value (drive selection, AI ports, history options) take it from here.
std::optional<placement> readPlacement(const std::filesystem::path& root);

// Platform edge. Creates dir and its missing parents, new ones owner-only (0700).
std::error_code makePrivateDirs(const std::filesystem::path& dir);

}  // namespace monitor
