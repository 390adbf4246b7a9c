// libFuzzer entry for the kernel's network tables and the name answers the flow map reads: the
// first byte picks the text's kind, the rest is the text.
#include "flows/edge_view.h"
#include "flows/gateways.h"
#include "flows/naming.h"
#include "flows/pc.h"
#include "flows/proc_net_tcp.h"
#include "flows/socket_owners.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  std::string_view text = testing::fuzzText(data, size);
  switch (testing::fuzzChoice(text) % 5) {
    case 0:
    case 1: {
      // /proc/net/tcp and tcp6, then the owners of the rows by inode.
      auto lines = parseProcNetTcp(text, text.size() % 2 == 1);
      std::unordered_map<std::uint64_t, std::uint32_t> owners;
      for (const auto& l : lines) owners.emplace(l.inode, 1);
      auto rows = ownedRows(lines, owners);
      encode(pcView(&rows, nullptr, {{1, "monitor"}}));
      break;
    }
    case 2: {
      auto routes = parseDefaultRoutes(text);
      std::map<std::string, interfaceState> interfaces;
      int index = 0;
      for (const auto& r : routes) interfaces[r.interfaceName] = {++index, true, index % 2 == 1};
      pickGateways(routes, interfaces);
      break;
    }
    case 3: {
      auto table = parseArp(text);
      matchGateways(table, {"192.168.1.1", "10.0.0.1"});
      break;
    }
    default:
      socketInode(text);
      kernelThreadStat(text);
      destination(text);
      usableName(text);
      break;
  }
  return 0;
}
