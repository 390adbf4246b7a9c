#pragma once
// The start-at-login entry as an XDG autostart file.
#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/startup.h"

namespace monitor {

// The autostart folder: XDG_CONFIG_HOME/autostart when absolute, else HOME/.config/autostart;
// nullopt when neither is known.
std::optional<std::filesystem::path> autostartFolder(std::string_view xdgConfigHome,
                                                     std::string_view home);
std::optional<std::filesystem::path> autostartFolder();

// The file name of this program's entry in that folder.
inline constexpr std::string_view autostartFileName = "KESTO Monitor.desktop";

class autostartStore : public startupStore {
 public:
  // folder nullopt: every read and write fails (no place for the entry).
  explicit autostartStore(std::optional<std::filesystem::path> folder);
  startupValue read() override;
  std::error_code write(std::string_view value) override;
  std::error_code remove() override;

 private:
  std::optional<std::filesystem::path> folder_;
};

// This process's executable (from /proc/self/exe); empty when unknown.
std::filesystem::path executablePath();

}  // namespace monitor
