#pragma once
// Small codecs: cryptographic random bytes (from the platform), base64, base64url, hex.
#include <optional>
#include <string>
#include <string_view>

namespace monitor {

// n bytes from the system's cryptographic random source; nullopt when it fails.
std::optional<std::string> randomBytes(size_t n);

std::string base64(std::string_view data, bool pad = true);
// URL-safe alphabet, no padding.
std::string base64url(std::string_view data);
// Standard alphabet, padding optional; nullopt on any other character.
std::optional<std::string> unbase64(std::string_view text);

std::string hex(std::string_view data);
// Two digits per byte, either case; nullopt on an odd length or a non-digit.
std::optional<std::string> unhex(std::string_view text);

// Overwrites a buffer that held a secret before it is released.
void wipe(std::string& secret);

}  // namespace monitor
