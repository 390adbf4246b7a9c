/*
 * Runs applyStoredValues against a fake host that records what each link received, then against no
 * links at all.
 */
#include "desktop/desktop.h"

#include "desktop/fake_host_test.h"

namespace monitor {
namespace {

TEST(StoredValues, ReachTheirOwnersAtStart) {
  // An empty restored list means restoreRouter must not be called, which is the case when flowHost
  // is set. An empty recentAfter covers both a source that was never stored and one the check
  // refused.
  struct row {
    const char* name;
    std::string flowHost, recent;
    std::vector<std::string> restored;  // router access handed back
    std::string recentAfter;
  } rows[] = {
      {"no private source: the router access comes back",
       "",
       "192.168.1.4",
       {"access"},
       "192.168.1.4"},
      {"a private source wins over the router", "192.168.1.7", "", {}, ""},
      {"an invalid recent source is not taken", "", "10.1.1.1", {"access"}, ""},
  };
  for (const auto& r : rows) {
    testing::fakeHost f;
    f.d.options.DNS = true;
    f.d.options.Days = 3;
    f.d.pos.AI = {false, 5, 6, 7};
    f.d.pos.FlowPC = true;
    f.d.pos.FlowHost = r.flowHost;
    f.d.pos.RecentSource = r.recent;
    f.d.pos.RouterAccess = "access";
    applyStoredValues(f.d, f.links);
    EXPECT_EQ(f.d.ai, (aiConfig{false, 5, 6, 7})) << r.name;
    // Comparing with a one-element list checks the number of recorded calls as well as the value.
    EXPECT_EQ(f.record.aiStarted, std::vector<aiConfig>{f.d.ai}) << r.name;
    EXPECT_EQ(f.record.history, std::vector<viewOptions>{f.d.options}) << r.name;
    EXPECT_EQ(f.record.reverseNames, std::vector<bool>{true}) << r.name;
    EXPECT_EQ(f.record.flowPCSet, std::vector<bool>{true}) << r.name;
    EXPECT_EQ(f.record.flowHost, r.flowHost) << r.name;
    EXPECT_EQ(f.record.recent, r.recentAfter) << r.name;
    EXPECT_EQ(f.record.restored, r.restored) << r.name;
  }
}

TEST(StoredValues, AbsentLinksAreSkipped) {
  desktop d;
  d.pos.AI = {true, 1, 1, 1};
  // Not empty, so the code gets as far as testing the validSource link; FlowHost stays empty,
  // which does the same for restoreRouter.
  d.pos.RecentSource = "192.168.1.1";
  applyStoredValues(d, hostLinks{});
  EXPECT_EQ(d.ai, d.pos.AI);
}

}  // namespace
}  // namespace monitor
