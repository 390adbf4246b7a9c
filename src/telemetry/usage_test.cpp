#include "telemetry/usage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/shared.h"
#include "support/scratch_folder.h"
#include "telemetry/counters.h"

extern char** environ;

namespace monitor {
namespace {

TEST(usagePercent, formulaAndLimits) {
  EXPECT_EQ(usagePercent(10'000'000, 2'000'000'000, 1), 50);  // 1 s of work in 2 s, one processor
  EXPECT_EQ(usagePercent(10'000'000, 2'000'000'000, 4), 12.5);
  EXPECT_EQ(usagePercent(50'000'000, 2'000'000'000, 1), 100);  // capped
  EXPECT_EQ(usagePercent(0, 2'000'000'000, 8), 0);
  EXPECT_EQ(usagePercent(1, 0, 1), std::nullopt);
  EXPECT_EQ(usagePercent(1, 1, 0), std::nullopt);
}

TEST(treeFrom, followsOnlyViewHelpersBelowTheRoot) {
  std::vector<processRow> rows = {
      {10, 1, "monitor"},
      {11, 10, "WebKitWebProcess"},
      {12, 10, "WebKitNetworkProcess"},
      {13, 11, "WebKitGPUProcess"},   // grandchild through a followed child
      {14, 10, "bash"},               // another name below the program is not counted
      {15, 14, "WebKitWebProcess"},   // nor what hangs below it
      {16, 1, "WebKitWebProcess"},    // another program's helper
      {17, 13, "WebKitWebProcessX"},  // a different, longer name
      {18, 10, "WebKitWebProces"},    // the first 15 bytes only: another program
      {19, 10, "webkitwebprocess"},   // file names are case-sensitive here
      {20, 10, ""},                   // executable unreadable
  };
  EXPECT_EQ(treeFrom(10, rows, viewProcessNames()), (processSet{10, 11, 12, 13}));
  EXPECT_EQ(treeFrom(99, rows, viewProcessNames()), (processSet{99}));
}

processReading reading(std::uint64_t created, std::uint64_t work, std::uint64_t working,
                       std::uint64_t priv) {
  return {{created, work}, {working, priv}, true};
}

constexpr std::uint64_t mib = 1 << 20;

TEST(usageStep, firstPassPartialThenAveragesAndReusedPids) {
  usageState state;
  std::map<std::uint32_t, processReading> table = {
      {1, reading(100, 1'000'000, 50 * mib, 30 * mib)},
      {2, reading(200, 0, 100 * mib, 60 * mib)},
      {3, reading(300, 0, 10 * mib, 5 * mib)},
  };
  auto gpu = std::make_shared<gpuInfo>();
  gpu->Load = 33;
  auto inputs = [&](std::int64_t ms, processSet pids) {
    usageInputs in;
    in.self = 1;
    in.tree = {std::move(pids), true};
    in.read = [&](std::uint32_t pid) {
      auto it = table.find(pid);
      return it == table.end() ? processReading{} : it->second;
    };
    in.gpu = [&](const processSet&) { return gpu; };
    in.nowMs = ms;
    in.monoNs = static_cast<std::uint64_t>(ms) * 1'000'000;
    in.processors = 2;
    return in;
  };

  auto first = usageStep(state, inputs(1000, {1, 2, 3}));
  EXPECT_TRUE(first->Partial);
  EXPECT_FALSE(first->CPU || first->HostCPU || first->GPU);
  EXPECT_EQ(first->Views, 2);
  EXPECT_FALSE(first->Shared);
  EXPECT_EQ(first->Memory, 95);
  EXPECT_EQ(first->HostMemory, 30);
  EXPECT_EQ(first->Time, 1000);

  // 2 s later: host used 0.2 s, helper 2 used 0.6 s on two processors.
  table[1].time.work += 2'000'000;
  table[2].time.work += 6'000'000;
  auto second = usageStep(state, inputs(3000, {1, 2, 3}));
  EXPECT_FALSE(second->Partial);
  EXPECT_EQ(second->CPU, 20);
  EXPECT_EQ(second->HostCPU, 5);
  EXPECT_EQ(second->GPU, 33);

  // Pid 2 now belongs to a new process; pid 3 vanished.
  table[2] = reading(999, 50'000'000, 100 * mib, 60 * mib);
  table.erase(3);
  table[1].time.work += 2'000'000;
  auto third = usageStep(state, inputs(5000, {1, 2, 3}));
  EXPECT_TRUE(third->Partial);
  EXPECT_EQ(third->CPU, 5);  // only the host compared
  EXPECT_EQ(third->Views, 1);

  // A helper whose private size is unknown makes the record shared: working sets count.
  table[2].memory.Private = privateUnavailable;
  auto fourth = usageStep(state, inputs(7000, {1, 2}));
  EXPECT_TRUE(fourth->Shared);
  EXPECT_EQ(fourth->Memory, 150);
  EXPECT_EQ(fourth->HostMemory, 50);
  EXPECT_FALSE(fourth->Partial);

  // A zero working set anywhere: no memory values.
  table[2].memory.Working = 0;
  auto fifth = usageStep(state, inputs(9000, {1, 2}));
  EXPECT_FALSE(fifth->Memory || fifth->HostMemory);

  // Only the host: Partial (no view process).
  state = {};
  usageStep(state, inputs(1000, {1}));
  auto alone = usageStep(state, inputs(3000, {1}));
  EXPECT_TRUE(alone->Partial);
  EXPECT_TRUE(alone->CPU);
}

TEST(usageLine, prefixAndJSON) {
  appUsage u;
  u.Time = 5;
  u.Views = 1;
  auto line = usageLine(u);
  EXPECT_TRUE(line.starts_with("UsageSample {")) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

namespace fs = std::filesystem;

// Child processes started from copies of system programs under the helper names.
struct helperProcesses {
  testing::scratchFolder dir{"monitor-helpers"};
  std::vector<pid_t> pids;

  helperProcesses() {
    fs::copy_file("/bin/sh", dir / "WebKitWebProcess", fs::copy_options::overwrite_existing);
    fs::copy_file("/bin/sleep", dir / "WebKitNetworkProcess", fs::copy_options::overwrite_existing);
  }
  ~helperProcesses() {
    while (!pids.empty()) stop(pids.back());  // stop() erases: no range loop over pids
  }
  pid_t start(const char* name, std::vector<std::string> args) {
    std::string exe = (dir / name).string();
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    pids.push_back(pid);
    return pid;
  }
  void stop(pid_t pid) {
    if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    std::erase(pids, pid);
  }
};

// Waits (bounded) until the kernel shows the spawned program's name.
void awaitName(pid_t pid, const char* name) {
  for (int i = 0; i < 200; ++i) {
    auto t = viewTree(static_cast<std::uint32_t>(getpid()), {name});
    if (t.pids.contains(static_cast<std::uint32_t>(pid))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "process " << pid << " never appeared as " << name;
}

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state ... cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(usageWatcher, realHelperProcesses) {
  helperProcesses helpers;
  auto burner = helpers.start("WebKitWebProcess", {"-c", "while :; do :; done"});
  auto sleeper = helpers.start("WebKitNetworkProcess", {"30"});
  awaitName(burner, "WebKitWebProcess");
  awaitName(sleeper, "WebKitNetworkProcess");

  auto tree = viewTree(static_cast<std::uint32_t>(getpid()), viewProcessNames());
  EXPECT_TRUE(tree.complete);
  EXPECT_TRUE(tree.pids.contains(static_cast<std::uint32_t>(burner)));
  auto r = readProcess(static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.memory.Working, 0u);
  EXPECT_NE(r.memory.Private, privateUnavailable);
  EXPECT_LE(r.memory.Private, r.memory.Working);
  EXPECT_FALSE(readProcess(0x7ffffff0).ok);

  usageWatcher watcher;
  auto burnerBefore = cpuSeconds(burner);
  auto since = std::chrono::steady_clock::now();
  auto first = watcher.pass();
  EXPECT_TRUE(first->Partial);
  EXPECT_FALSE(first->CPU);
  EXPECT_EQ(first->Views, 2);
  EXPECT_TRUE(first->Memory);

  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto second = watcher.pass();
  double burnt = cpuSeconds(burner) - burnerBefore;
  double interval = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  EXPECT_FALSE(second->Partial);
  ASSERT_TRUE(second->CPU);
  // The burner's own processor time is in the figure, whatever share a busy machine gave it
  // (half of it, for the tick rounding of a short interval).
  ASSERT_GT(burnt, 0.05);
  EXPECT_GT(*second->CPU, 0.5 * 100 * burnt / interval / logicalProcessors());
  EXPECT_TRUE(second->HostCPU);
  EXPECT_GT(*second->Memory, *second->HostMemory);

  // The sleeper ends and a process of the same name takes its place: not compared.
  helpers.stop(sleeper);
  auto replacement = helpers.start("WebKitNetworkProcess", {"30"});
  awaitName(replacement, "WebKitNetworkProcess");
  auto third = watcher.pass();
  EXPECT_TRUE(third->Partial);
  EXPECT_EQ(third->Views, 2);
  ASSERT_TRUE(third->CPU);
}

TEST(watchUsage, publishesAndPausesWhileIdleInTray) {
  sharedValues watched, inTray;  // declared first: they outlive the loop's task frames
  inTray.trayIdle = true;
  boost::asio::io_context io;
  auto run = [&](sharedValues& shared, bool print) {
    shared.latestUsage.store(std::make_shared<appUsage>());  // a stale record to be replaced
    auto ctx = context::background();
    watchUsage(ctx, io.get_executor(), print, shared);
    io.restart();
    io.run_for(std::chrono::milliseconds(200));
    auto published = shared.latestUsage.load();
    ctx->cancel();
    io.restart();
    io.run_for(std::chrono::seconds(3));
    return published;
  };
  ::testing::internal::CaptureStdout();
  auto u = run(watched, true);
  auto out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(u);
  EXPECT_GT(u->Time, 0);
  EXPECT_TRUE(out.starts_with("UsageSample {")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(run(inTray, false), nullptr);
}

}  // namespace
}  // namespace monitor
