// libFuzzer entry for private source replies: the input, split at its first NUL byte, is the
// X-Server-Time header and the body. The body goes through the whole answer at the PC's clock,
// and, when it decodes, through the conversion at its own time so that the freshness rule lets
// it pass; every view is encoded as the `flows` route would send it.
#include "flows/edge_view.h"
#include "flows/pulse.h"
#include "flows/pulse_client.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  auto parts = testing::fuzzParts(testing::fuzzText(data, size), '\0', 2);
  std::string_view header = parts.size() > 1 ? parts[0] : std::string_view();
  std::string_view body = parts.back();
  parseServerTime(header);

  pulseFetch fetch;
  fetch.result = pulseFetch::answered;
  fetch.status = 200;
  fetch.body = std::string(body);
  fetch.serverTime = std::string(header);
  encode(pulseAnswer(fetch, 1.7e9));

  if (auto doc = decodePulse(body)) encode(pulseView(static_cast<double>(doc->T) + 1, *doc));
  return 0;
}
