/*
 * Hashes the whole view in one EVP_Digest call and returns the 32 raw bytes, not hex.
 */
#include "router/sha256.h"

#include <openssl/evp.h>

namespace monitor {

std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

}  // namespace monitor
