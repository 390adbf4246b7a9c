// libFuzzer entry for the bodies the page posts to `router` and `router-check`: the JSON reading
// in both strictness levels, then the address rules the login goes through before any dialling.
// A login that decodes must decode again from its own encoding, as the stored access does.
#include "core/json_read.h"
#include "router/login.h"
#include "router/openwrt.h"
#include "router/protect.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  std::string_view text = testing::fuzzText(data, size);
  parsePin(text.substr(0, 256));
  privateIPv4(text.substr(0, 32));
  auto doc = json::parse(text);
  if (!doc) return 0;
  for (bool strict : {false, true}) {
    routerLogin login;
    if (!decodeLogin(*doc, login, strict)) continue;
    endpoint(login);
    routerEndpoint(login);
    sshAddress(login);
    acceptStored(login);
    acceptConfirmable(login);
    auto again = json::parse(encodeLogin(login));
    routerLogin copy;
    if (!again || !decodeLogin(*again, copy)) __builtin_trap();
  }
  return 0;
}
