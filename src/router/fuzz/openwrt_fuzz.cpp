// libFuzzer entry for OpenWrt snapshot output: the input, split at its first NUL byte, is the
// output of two readings 2 s apart, decoded by one session so that the second one measures rates
// against the first.
#include <boost/asio/io_context.hpp>

#include "flows/edge_view.h"
#include "router/openwrt.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  auto parts = testing::fuzzParts(testing::fuzzText(data, size), '\0', 2);
  // One state for the run (it owns a worker thread), carried-over values reset for each input.
  static asio::io_context io;
  static openWrtState ow;
  ow.cpu = ow.idle = 0;
  ow.radios.reset();
  ow.lastRadio = {};
  routerSession session(io.get_executor());
  session.address = "192.168.1.1";
  auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    edgeView view;
    decodeOpenWrt(session, ow, t0 + std::chrono::seconds(2 * i), parts[i], view);
  }
  normalizeMAC(parts[0].substr(0, 32));
  parseIPv4(parts[0].substr(0, 20));
  return 0;
}
