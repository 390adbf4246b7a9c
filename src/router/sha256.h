#pragma once
// SHA-256, for certificate fingerprints and pins.
#include <array>
#include <string_view>

namespace monitor {

std::array<unsigned char, 32> sha256(std::string_view data);

}  // namespace monitor
