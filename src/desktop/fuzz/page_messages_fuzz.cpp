// libFuzzer entry for the page's messages: the input is a run of messages separated by line
// feeds, handed to a window host without a window (fake port, start-at-login store in memory,
// settings in a scratch folder). The first byte says whether the sender is the page itself and
// whether the host runs a check. Whatever arrives, window.json stays a file the next start reads.
#include <filesystem>

#include "desktop/fake_host_test.h"
#include "desktop/messages.h"
#include "settings/settings_path.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = ::monitor::testing::fuzzText(data, size);
  auto choice = ::monitor::testing::fuzzChoice(text);
  ::monitor::testing::fakeHost host;
  host.d.check = choice & 0x10;
  std::optional<std::string_view> source;
  switch (choice & 3) {
    case 1:
      break;  // unknown sender
    case 2:
      source = "http://127.0.0.1:1/other/";
      break;
    default:
      source = ::monitor::testing::testPage;
  }
  for (auto message : ::monitor::testing::fuzzParts(text, '\n', 64))
    ::monitor::onPageMessage(host.h, source, message);
  if (std::filesystem::exists(::monitor::windowFile(host.root)) &&
      !::monitor::readPlacement(host.root))
    __builtin_trap();
  return 0;
}
