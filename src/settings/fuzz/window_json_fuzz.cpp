// libFuzzer entry for window.json: the whole text as the start-up read takes it. A record that
// decodes must come back unchanged from its own encoding, which is what the next save writes.
#include "settings/aliases.h"
#include "settings/placement.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  auto stored = decodePlacement(testing::fuzzText(data, size));
  if (!stored) return 0;
  stored->View.valid();
  cleanAliases(stored->InterfaceLabels);
  auto again = decodePlacement(encodePlacement(*stored));
  if (!again || !(*again == *stored)) __builtin_trap();
  return 0;
}
