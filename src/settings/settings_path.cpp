/*
 * Finds the settings folder from environment values and reads the files in it. The choice of
 * folder takes its three values as arguments, so it can run without the real environment, which
 * settingsRoot supplies. Placement reading goes through readWindowText to readSettingsText, and a
 * file that cannot be read comes back as nullopt.
 */
#include "settings/settings_path.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace monitor {

namespace {
// An unset variable and an empty one both come back as an empty view.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}
}  // namespace

std::optional<std::filesystem::path> settingsRootFrom(std::string_view localAppData,
                                                      std::string_view xdgDataHome,
                                                      std::string_view home) {
  std::filesystem::path base;
  if (!localAppData.empty()) {
    base = localAppData;
  } else if (!xdgDataHome.empty() && std::filesystem::path(xdgDataHome).is_absolute()) {
    base = xdgDataHome;
  } else if (!home.empty()) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "KESTO" / "Monitor";
}

std::optional<std::filesystem::path> settingsRoot() {
  return settingsRootFrom(env("LOCALAPPDATA"), env("XDG_DATA_HOME"), env("HOME"));
}

std::filesystem::path windowFile(const std::filesystem::path& root) {
  return root / "window.json";
}

std::filesystem::path lettersFile(const std::filesystem::path& root) {
  return root / "letters.json";
}

std::optional<std::string> readWindowText(const std::filesystem::path& root) {
  return readSettingsText(windowFile(root), maxSettingsFile);
}

std::optional<std::string> readSettingsText(const std::filesystem::path& file, std::size_t cap) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra byte lets a caller tell a file of exactly cap bytes from a larger one.
  std::string text(cap + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is normal here, so only badbit
  // counts as an error.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::optional<placement> readPlacement(const std::filesystem::path& root) {
  auto text = readWindowText(root);
  if (!text) return std::nullopt;
  return decodePlacement(*text);
}

}  // namespace monitor
