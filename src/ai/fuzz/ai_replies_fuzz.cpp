// libFuzzer entry for the replies of local model servers: the first byte picks the route whose
// reply the rest is ("/health", "/metrics", "/api/version", "/api/ps"); model names also go
// through the label rule the snapshot shows.
#include "ai/llm.h"
#include "ai/replies.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  std::string_view text = testing::fuzzText(data, size);
  switch (testing::fuzzChoice(text) % 4) {
    case 0: {
      healthReply r;
      if (decodeReply(text, r)) modelLabel(r.Model);
      break;
    }
    case 1: {
      metricsReply r;
      decodeReply(text, r);
      break;
    }
    case 2: {
      versionReply r;
      decodeReply(text, r);
      break;
    }
    default: {
      psReply r;
      if (decodeReply(text, r) && r.Models)
        for (const auto& m : *r.Models) modelLabel(m.Name.empty() ? m.Model : m.Name);
      break;
    }
  }
  modelLabel(text.substr(0, 300));
  return 0;
}
