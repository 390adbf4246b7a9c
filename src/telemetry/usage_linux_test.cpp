#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/scratch_folder.h"
#include "telemetry/usage.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

// A /proc tree on disk: pid/stat, pid/comm, pid/exe as a link, the memory files, and, when
// asked for, the kernel's child lists in pid/task/pid/children.
struct fakeProcTree {
  testing::scratchFolder folder{"monitor-usage"};
  const fs::path& root = folder.path();
  bool childLists;

  explicit fakeProcTree(bool withChildLists) : childLists(withChildLists) {}

  void process(std::uint32_t pid, std::uint32_t ppid, const std::string& comm,
               std::optional<std::string> exe, const std::string& children = "") {
    auto dir = root / std::to_string(pid);
    fs::create_directories(dir);
    // Fields 3 to 24: state, ppid, …, utime 5, stime 7, …, starttime 1234.
    std::ofstream(dir / "stat") << pid << " (" << comm << ") S " << ppid
                                << " 0 0 0 -1 4194304 0 0 0 0 5 7 0 0 20 0 1 0 1234 0 0\n";
    std::ofstream(dir / "comm") << comm << "\n";
    std::ofstream(dir / "statm") << "5000 100 50 1 0 80 0\n";
    std::ofstream(dir / "smaps_rollup") << "Rss: 400 kB\nPrivate_Clean: 100 kB\n"
                                           "Private_Dirty: 200 kB\n";
    if (exe) fs::create_symlink(*exe, dir / "exe");
    if (childLists) {
      fs::create_directories(dir / "task" / std::to_string(pid));
      std::ofstream(dir / "task" / std::to_string(pid) / "children") << children;
    }
  }
};

const std::string webkit = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/";

// The program (100) with its helpers and look-alikes. Every helper's comm is cut to 15 bytes
// by the kernel; only the executable's name tells them apart.
void populate(fakeProcTree& t) {
  t.process(1, 0, "init", "/usr/lib/systemd/systemd", "100 107");
  t.process(100, 1, "monitor", "/opt/monitor/monitor", "101 102 103 104 106 ");
  t.process(101, 100, "WebKitWebProces", webkit + "WebKitWebProcess", "105");
  t.process(102, 100, "WebKitNetworkPr", webkit + "WebKitNetworkProcess");
  // Same 15 bytes of comm, another program.
  t.process(103, 100, "WebKitWebProces", "/usr/local/bin/WebKitWebProcessHost");
  // A program that renamed itself.
  t.process(104, 100, "WebKitNetworkPr", "/usr/bin/python3.11");
  // Below a helper, its file replaced on disk by an upgrade while it runs.
  t.process(105, 101, "WebKitGPUProces", webkit + "WebKitGPUProcess (deleted)");
  // Executable not readable.
  t.process(106, 100, "WebKitWebProces", std::nullopt);
  // Another program's helper.
  t.process(107, 1, "WebKitWebProces", webkit + "WebKitWebProcess");
}

TEST(viewTree, followsHelpersByExecutableNameNotByComm) {
  for (bool childLists : {true, false}) {
    SCOPED_TRACE(childLists ? "kernel child lists" : "walk of every process");
    fakeProcTree t(childLists);
    populate(t);
    auto tree = viewTree(100, viewProcessNames(), t.root.string());
    EXPECT_EQ(tree.pids, (processSet{100, 101, 102, 105}));
    EXPECT_TRUE(tree.complete);
  }
}

TEST(viewTree, missingProcRootLeavesTheRootAlonePartial) {
  auto tree = viewTree(100, viewProcessNames(), "/nonexistent/monitor-proc");
  EXPECT_EQ(tree.pids, (processSet{100}));
  EXPECT_FALSE(tree.complete);
}

TEST(usageWatcher, countsTheHelpersOfAFixtureTree) {
  fakeProcTree t(true);
  populate(t);
  usageOptions options;
  options.root = 100;
  options.procRoot = t.root.string();
  usageWatcher watcher(options);
  auto u = watcher.pass();
  watcher.close();
  EXPECT_EQ(u->Views, 3);
  // Four processes of 300 kB private memory each, the host one of them.
  ASSERT_TRUE(u->Memory);
  EXPECT_DOUBLE_EQ(*u->Memory, 4 * 300.0 / 1024);
  EXPECT_DOUBLE_EQ(*u->HostMemory, 300.0 / 1024);
}

}  // namespace
}  // namespace monitor
