#pragma once
// The stored router access: a login written as JSON, protected for the current user, in
// standard base64. Texts that would send a password without encryption carry the "confirm:"
// prefix and are used only after the user confirms again.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json_read.h"
#include "router/login.h"

namespace monitor {

inline constexpr std::string_view confirmPrefix = "confirm:";
inline constexpr std::size_t maxStoredText = 32768;

// The login as JSON, keys in record order, WiFi left out when absent.
std::string encodeLogin(const routerLogin& login);
// Reads a JSON object into login: keys match without regard to case, null leaves a field as it
// is, a wrong type fails. With strict, a key outside {IP, Port, Pin, Protocol} fails too.
bool decodeLogin(const json::document& v, routerLogin& login, bool strict = false);

// Protection for the current user. Linux: AES-256-GCM under a random key kept in a file only
// the user may read, in the settings folder. nullopt on any failure.
std::optional<std::string> protectData(const std::filesystem::path& folder, std::string_view plain);
std::optional<std::string> unprotectData(const std::filesystem::path& folder,
                                         std::string_view sealed);

struct protectedText {
  std::string text;
  std::error_code error;
};
struct openedLogin {
  routerLogin login;
  std::error_code error;
};

// The three below keep the key in keyFolder, the settings folder; without one nothing can be
// protected or opened (errBadResponse).
// The base64 of the protected JSON of login (no prefix); the plain JSON is wiped.
protectedText protectRouter(const std::optional<std::filesystem::path>& keyFolder,
                            const routerLogin& login);
// Opens a stored text without prefix; errBadResponse for a text over 32,768 characters, not
// base64, empty, or not opening. The decoded bytes are wiped.
openedLogin unprotectRouter(const std::optional<std::filesystem::path>& keyFolder,
                            std::string_view text);
// A "confirm:" text, opened and held to the rule for confirmable logins.
openedLogin readManualLogin(const std::optional<std::filesystem::path>& keyFolder,
                            std::string_view text);

// Whether an opened login may be used: stored without prefix, and with the "confirm:" prefix.
bool acceptStored(const routerLogin& login);
bool acceptConfirmable(const routerLogin& login);

}  // namespace monitor
