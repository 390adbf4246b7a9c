#pragma once
// Start at login: one entry holding this executable's path in double quotes. The entry is
// guarded so that one copy never overwrites the entry of another copy installed elsewhere.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace monitor {

enum class startupErrc {
  invalidCommand = 1,  // "invalid command"
  differentLocation,   // "different startup location"
  verification,        // "startup verification"
};
const std::error_category& startupCategory();
std::error_code make_error_code(startupErrc e);

struct startupValue {
  std::string value;  // "" when there is no entry
  std::error_code error;
};

// Where the entry lives (the autostart file on Linux). "" and no error when there is no entry.
class startupStore {
 public:
  virtual ~startupStore() = default;
  virtual startupValue read() = 0;
  virtual std::error_code write(std::string_view value) = 0;
  virtual std::error_code remove() = 0;
};

// The longest command, in UTF-16 units with the terminating zero.
inline constexpr std::size_t maxStartupCommand = 260;

// The executable path in double quotes; "" when exe is empty.
std::string startupCommand(const std::filesystem::path& exe);

// The current entry.
startupValue startupEntry(startupStore& store);

// The entry is this copy's own: read without error and holding command (never the empty one).
bool startupIsOurs(const startupValue& entry, std::string_view command);

// Switches this copy's entry on or off: "invalid command" for an empty or too long command,
// "different startup location" (nothing changed) when another copy's entry is present,
// "startup verification" when the entry does not read back as written.
std::error_code setStartup(startupStore& store, std::string_view command, bool on);

}  // namespace monitor

template <>
struct std::is_error_code_enum<monitor::startupErrc> : std::true_type {};
