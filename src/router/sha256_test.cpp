#include "router/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "core/codec.h"

namespace monitor {
namespace {

std::string digestHex(std::string_view data) {
  auto d = sha256(data);
  return hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// The published test vectors, one of them across a block boundary and one with a NUL inside.
TEST(Sha256, MatchesThePublishedVectors) {
  struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1, '\0'), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const auto& c : cases) EXPECT_EQ(digestHex(c.data), c.digest) << c.data.size();
}

}  // namespace
}  // namespace monitor
