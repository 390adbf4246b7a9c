#include "telemetry/gpu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

const engineLabels labels{"Test Engine", "test name"};

TEST(busiestEngine, sumsProcessesPerEngineAndCaps) {
  struct testCase {
    const char* what;
    std::vector<engineRow> rows;
    std::optional<double> load;
  };
  std::vector<testCase> cases = {
      {"two processes on one engine beat a third on another",
       {{"a", 40, 1}, {"a", 50, 2}, {"b", 70, 3}},
       90},
      {"totals above 100 are capped", {{"a", 60, 1}, {"a", 70, 2}}, 100},
      {"an idle engine still reads 0", {{"a", 0, 1}}, 0},
      {"rows outside 0 … 100 are skipped", {{"a", 101, 1}, {"a", -1, 2}, {"b", 5, 3}}, 5},
      {"only invalid rows give nothing", {{"a", 150, 1}}, std::nullopt},
      {"no rows give nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto g = busiestEngine(c.rows, nullptr, labels);
    ASSERT_EQ(g != nullptr, c.load.has_value()) << c.what;
    if (!g) continue;
    EXPECT_DOUBLE_EQ(g->Load, *c.load) << c.what;
    EXPECT_EQ(g->Source, "Test Engine");
    EXPECT_EQ(g->Name, "test name");
    EXPECT_FALSE(g->MHz || g->Temp || g->Memory || g->Watts || g->Fan || g->Total);
  }
}

TEST(busiestEngine, processSetKeepsOnlyItsMembers) {
  std::vector<engineRow> rows = {{"a", 40, 1}, {"a", 50, 2}, {"b", 70, 3}, {"b", 30, std::nullopt}};
  processSet only{1, 2};
  EXPECT_DOUBLE_EQ(busiestEngine(rows, &only, labels)->Load, 90);
  processSet three{3};
  EXPECT_DOUBLE_EQ(busiestEngine(rows, &three, labels)->Load, 70);
  processSet none{9};
  EXPECT_EQ(busiestEngine(rows, &none, labels), nullptr);
}

TEST(engineInstances, keyAndPidFollowTheCounterNames) {
  struct testCase {
    const char* name;
    std::optional<std::string> key;
    std::optional<std::uint32_t> pid;
  };
  std::vector<testCase> cases = {
      {"pid_1234_luid_0x00000000_0x0000D1B0_phys_0_eng_0_engtype_3D",
       "0x00000000_0x0000D1B0_phys_0_eng_0", 1234},
      {"pid_7_luid_0x0_0x1_phys_1_eng_3_engtype_VideoDecode", "0x0_0x1_phys_1_eng_3", 7},
      {"pid_7_luid_0x0_0x1_eng_3_engtype_Copy", std::nullopt, 7},  // no physical adapter
      {"pid_7_luid_0x0_0x1_phys_0_eng_3", std::nullopt, 7},        // no engine type
      {"pid_x_luid_0x0_0x1_phys_0_eng_0_engtype_3D", "0x0_0x1_phys_0_eng_0", std::nullopt},
      {"pid_99999999999_luid_a_phys_0_eng_0_engtype_3D", "a_phys_0_eng_0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engineKey(c.name), c.key) << c.name;
    EXPECT_EQ(instancePid(c.name), c.pid) << c.name;
  }
  auto rows = rowsFromInstances({{cases[0].name, 40},
                                 {"pid_5_luid_0x00000000_0x0000D1B0_phys_0_eng_0_engtype_3D", 50},
                                 {"pid_6_luid_0x0_0x1_phys_1_eng_3_engtype_VideoDecode", 70},
                                 {"garbage", 99}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_DOUBLE_EQ(busiestEngine(rows, nullptr, labels)->Load, 90);
}

const char* amdClient =
    "pos:\t0\nflags:\t02100002\nmnt_id:\t26\nino:\t1037\n"
    "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t42\n"
    "drm-memory-vram:\t1024 KiB\n"
    "drm-engine-gfx:\t1000000 ns\ndrm-engine-compute:\t500 ns\n"
    "drm-engine-capacity-compute:\t2\ndrm-cycles-gfx:\t77\n";

TEST(parseFdinfo, readsClientEnginesAndCapacity) {
  auto c = parseFdinfo(amdClient);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->device, "0000:03:00.0");
  EXPECT_EQ(c->clientId, "42");
  ASSERT_EQ(c->busy.size(), 2u);
  EXPECT_EQ(c->busy[0], (std::pair<std::string, std::uint64_t>{"gfx", 1000000}));
  EXPECT_EQ(c->busy[1], (std::pair<std::string, std::uint64_t>{"compute", 500}));
  ASSERT_EQ(c->capacity.size(), 1u);
  EXPECT_EQ(c->capacity[0].second, 2u);

  // No pdev: the driver names the device.
  auto i915 = parseFdinfo("drm-driver: i915\ndrm-client-id: 3\ndrm-engine-render: 10 ns\n");
  ASSERT_TRUE(i915);
  EXPECT_EQ(i915->device, "i915");

  EXPECT_FALSE(parseFdinfo("pos: 0\nflags: 0\n"));                      // not DRM
  EXPECT_FALSE(parseFdinfo("drm-driver: x\ndrm-client-id: 1\n"));       // no engines
  EXPECT_FALSE(parseFdinfo("drm-driver: x\ndrm-engine-gfx: 10 ns\n"));  // no client id
  EXPECT_FALSE(parseFdinfo("drm-driver: x\ndrm-client-id: 1\ndrm-engine-gfx: 10 us\n"));
  EXPECT_FALSE(parseFdinfo("drm-driver: x\ndrm-client-id: 1\ndrm-engine-gfx: -5 ns\n"));
}

// One reading of clients held by processes, each through a descriptor not seen before.
void readClients(drmReadings& readings, std::uint64_t elapsedNs,
                 const std::vector<std::pair<drmClient, std::uint32_t>>& held) {
  readings.start(elapsedNs);
  for (const auto& [client, pid] : held) {
    auto slot = drmReadings::none;
    readings.add(client, pid, slot);
  }
}

TEST(drmReadings, busyDeltaOverElapsedPerClient) {
  auto client = [](std::string id, std::uint64_t gfx, std::uint64_t compute) {
    drmClient c{"dev", std::move(id), {{"gfx", gfx}, {"compute", compute}}, {{"compute", 2}}};
    return c;
  };
  std::vector<std::pair<drmClient, std::uint32_t>> before = {
      {client("1", 0, 0), 10},
      {client("1", 0, 0), 10},  // a second descriptor of the same client
      {client("2", 100, 900), 11},
  };
  std::vector<std::pair<drmClient, std::uint32_t>> after = {
      {client("1", 400'000'000, 1'000'000'000), 10},
      {client("1", 400'000'000, 1'000'000'000), 12},  // passed to another process
      {client("2", 500'000'100, 800), 11},            // compute went backwards
      {client("3", 999, 999), 13},                    // new client: no rate yet
  };
  drmReadings readings;
  readClients(readings, 0, before);
  ASSERT_EQ(readings.counted(), 4u);
  readClients(readings, 1'000'000'000, after);
  ASSERT_EQ(readings.counted(), 6u);

  // Client 1: gfx 40 %, compute 1 s over two engines = 50 %; client 2: gfx 50 %.
  ASSERT_EQ(readings.loads().size(), 3u);
  EXPECT_DOUBLE_EQ(readings.busiest(nullptr, labels)->Load, 90);  // gfx: 40 + 50
  processSet only{10};
  EXPECT_DOUBLE_EQ(readings.busiest(&only, labels)->Load, 50);  // compute of client 1

  drmReadings noTime;
  readClients(noTime, 0, before);
  readClients(noTime, 0, after);
  EXPECT_TRUE(noTime.loads().empty());
}

// Xe counts busy cycles against the engine's total cycles, in the GPU's own clock.
TEST(drmReadings, cycleCountersAndIntelLabels) {
  auto xe = parseFdinfo(
      "drm-driver:\txe\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t7\n"
      "drm-cycles-rcs:\t1000\ndrm-total-cycles-rcs:\t50000\n"
      "drm-cycles-bcs:\t5\n"  // no total: not a counter
      "drm-cycles-ccs:\t0\ndrm-total-cycles-ccs:\t50000\ndrm-engine-capacity-ccs:\t4\n");
  ASSERT_TRUE(xe);
  EXPECT_EQ(xe->driver, "xe");
  ASSERT_EQ(xe->cycles.size(), 2u);  // rcs and ccs
  auto later = *xe;
  later.cycles = {{"rcs", 31000}, {"ccs", 40000}};
  later.totalCycles = {{"rcs", 100000}, {"ccs", 100000}};
  drmReadings readings;
  readClients(readings, 0, {{*xe, 20}});
  // rcs: 30000 of 50000 cycles = 60 %; ccs: 40000 of 50000 over four engines = 20 %. The
  // elapsed time does not enter.
  readClients(readings, 1, {{later, 20}});
  ASSERT_EQ(readings.loads().size(), 2u);
  auto g = readings.busiest(nullptr, labels);
  EXPECT_DOUBLE_EQ(g->Load, 60);
  EXPECT_EQ(g->Source, "Intel DRM");

  // Totals that did not move give no rate; a generic driver keeps the platform's label.
  readClients(readings, 1, {{later, 20}});
  EXPECT_TRUE(readings.loads().empty());
  auto amd = parseFdinfo(amdClient);
  ASSERT_TRUE(amd);
  EXPECT_TRUE(amd->cycles.empty());  // cycles without a total, beside a busy time
  auto busier = *amd;
  busier.busy = {{"gfx", 501'000'000}, {"compute", 500}};
  auto xeTenth = *xe;  // rcs: 5000 of 50000 cycles = 10 %
  xeTenth.cycles = {{"rcs", 6000}, {"ccs", 0}};
  xeTenth.totalCycles = {{"rcs", 100000}, {"ccs", 100000}};
  drmReadings mixed;
  readClients(mixed, 0, {{*amd, 30}, {*xe, 20}});
  readClients(mixed, 1'000'000'000, {{busier, 30}, {xeTenth, 20}});
  g = mixed.busiest(nullptr, labels);
  EXPECT_DOUBLE_EQ(g->Load, 50);
  EXPECT_EQ(g->Source, labels.source);
}

// Descriptors remember the client they held; one that now holds another client, or a client
// that moved to another descriptor or process, is compared with that client's own counters.
TEST(drmReadings, descriptorsThatChangeClientsBetweenReadings) {
  auto client = [](std::string id, std::uint64_t gfx) {
    return drmClient{"dev", std::move(id), {{"gfx", gfx}}};
  };
  drmReadings readings;
  auto loadOf = [&](const processSet& only) -> std::optional<double> {
    auto g = readings.busiest(&only, labels);
    if (!g) return std::nullopt;
    return g->Load;
  };
  auto a = drmReadings::none, b = drmReadings::none, c = drmReadings::none;
  readings.start(0);
  readings.add(client("1", 500'000'000), 10, a);
  readings.add(client("2", 0), 11, b);
  readings.add(client("3", 0), 12, c);

  // a now holds client 2 (30 %), b client 1 (60 %); client 3 is gone.
  readings.start(1'000'000'000);
  readings.add(client("2", 300'000'000), 10, a);
  readings.add(client("1", 1'100'000'000), 11, b);
  processSet ten{10}, eleven{11};
  ASSERT_EQ(readings.loads().size(), 2u);
  EXPECT_EQ(loadOf(ten), 30);
  EXPECT_EQ(loadOf(eleven), 60);

  // Client 3 comes back on c after a reading without it, and a new client takes a number freed
  // by it: neither has a rate yet. Client 2, now shared by a and b, counts once for process 10.
  readings.start(1'000'000'000);
  readings.start(1'000'000'000);
  readings.add(client("2", 400'000'000), 10, a);
  readings.add(client("2", 400'000'000), 11, b);
  readings.add(client("3", 900'000'000), 12, c);
  auto fresh = drmReadings::none;
  readings.add(client("4", 900'000'000), 13, fresh);
  EXPECT_TRUE(readings.loads().empty());
  readings.start(1'000'000'000);
  readings.add(client("2", 400'000'000), 11, b);
  readings.add(client("2", 500'000'000), 10, a);
  readings.add(client("3", 1'000'000'000), 12, c);
  readings.add(client("4", 1'000'000'000), 13, fresh);
  processSet twelve{12}, thirteen{13};
  EXPECT_EQ(loadOf(ten), std::nullopt);  // process 11 came first this time
  EXPECT_EQ(loadOf(eleven), 0);
  EXPECT_EQ(loadOf(twelve), 10);
  EXPECT_EQ(loadOf(thirteen), 10);
}

// A client's engines are compared by name: the same ones in another order, or one replaced.
TEST(drmReadings, enginesThatChangeBetweenReadings) {
  drmReadings readings;
  auto slot = drmReadings::none;
  readings.start(0);
  readings.add({"dev", "1", {{"gfx", 100'000'000}, {"compute", 0}}}, 10, slot);
  readings.start(1'000'000'000);
  readings.add({"dev", "1", {{"compute", 200'000'000}, {"gfx", 400'000'000}}}, 10, slot);
  ASSERT_EQ(readings.loads().size(), 2u);
  EXPECT_DOUBLE_EQ(readings.busiest(nullptr, labels)->Load, 30);  // gfx; compute is at 20
  readings.start(1'000'000'000);
  readings.add({"dev", "1", {{"dec", 900'000'000}, {"gfx", 500'000'000}}}, 10, slot);
  ASSERT_EQ(readings.loads().size(), 1u);  // dec is new
  EXPECT_DOUBLE_EQ(readings.busiest(nullptr, labels)->Load, 10);
}

namespace fs = std::filesystem;

// A process tree on disk with DRM descriptors: pid/fd/N links and pid/fdinfo/N texts.
struct fakeProc {
  testing::scratchFolder folder{"monitor-proc"};
  const fs::path& root = folder.path();
  void fd(int pid, int n, const std::string& target, const std::string& info) {
    auto p = root / std::to_string(pid);
    fs::create_directories(p / "fd");
    fs::create_directories(p / "fdinfo");
    std::error_code ec;
    fs::remove(p / "fd" / std::to_string(n), ec);
    fs::create_symlink(target, p / "fd" / std::to_string(n));
    std::ofstream(p / "fdinfo" / std::to_string(n)) << info;
  }
  static std::string client(int id, std::uint64_t gfx) {
    return "pos: 0\ndrm-driver: amdgpu\ndrm-pdev: 0000:03:00.0\ndrm-client-id: " +
           std::to_string(id) + "\ndrm-engine-gfx: " + std::to_string(gfx) + " ns\n";
  }
};

TEST(sampleEngines, primesThenReadsTheBusiestEngine) {
  fakeProc proc;
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, 0));
  proc.fd(100, 4, "/dev/null", fakeProc::client(9, 0));  // not a DRM descriptor
  proc.fd(200, 5, "/dev/dri/card0", fakeProc::client(2, 0));
  fs::create_directories(proc.root / "self");  // not a pid
  enginePair pair;
  pair.procRoot = proc.root.string();
  pair.deviceRoot = "";

  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);  // priming
  EXPECT_TRUE(pair.open);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Busy far beyond the elapsed time on the non-DRM descriptor would read 100 if counted.
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, 1'000'000));
  proc.fd(100, 4, "/dev/null", fakeProc::client(9, 1'000'000'000'000));
  proc.fd(200, 5, "/dev/dri/card0", fakeProc::client(2, 2'000'000));
  auto g = sampleEngines(pair, nullptr);
  ASSERT_TRUE(g);
  EXPECT_GT(g->Load, 0);
  EXPECT_LT(g->Load, 100);
  // What a Linux user reads as the source: never a Windows name.
  EXPECT_EQ(g->Source, "Linux DRM");
  EXPECT_EQ(g->Name, "Linux · самый загруженный движок");

  processSet only{100};
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, 2'000'000));
  proc.fd(200, 5, "/dev/dri/card0", fakeProc::client(2, 900'000'000'000));
  auto mine = sampleEngines(pair, &only);
  ASSERT_TRUE(mine);
  EXPECT_LT(mine->Load, 100);  // process 200's saturated engine is not counted

  closeEngines(pair);
  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);  // primes again after a close

  enginePair missing;
  missing.procRoot = (proc.root / "absent").string();
  missing.deviceRoot = "";
  EXPECT_EQ(sampleEngines(missing, nullptr), nullptr);
  EXPECT_FALSE(missing.open);

  // No DRM device on the machine: the clients in the tree are never read.
  enginePair noDevice;
  noDevice.procRoot = proc.root.string();
  noDevice.deviceRoot = (proc.root / "no-dri").string();
  EXPECT_EQ(sampleEngines(noDevice, nullptr), nullptr);
  EXPECT_EQ(sampleEngines(noDevice, nullptr), nullptr);
  EXPECT_FALSE(noDevice.open);
  EXPECT_TRUE(noDevice.descriptors.empty());
}

// The device folder is looked for again whenever an entry of the folder above it comes or goes,
// so a GPU that appears after the start is read, and one that goes stops the reading at once.
TEST(sampleEngines, followsTheDeviceFolderAsItComesAndGoes) {
  fakeProc proc;
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, 0));
  testing::scratchFolder dev("monitor-dev");
  enginePair pair;
  pair.procRoot = proc.root.string();
  pair.deviceRoot = (dev / "dri").string();

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);
    EXPECT_FALSE(pair.open);
    EXPECT_TRUE(pair.descriptors.empty());
  }
  std::ofstream(dev / "card0").flush();  // another entry: looked at, still no device
  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);
  EXPECT_FALSE(pair.open);

  fs::create_directories(dev / "dri");
  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);  // priming
  EXPECT_TRUE(pair.open);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, 1'000'000));
  EXPECT_TRUE(sampleEngines(pair, nullptr));
  EXPECT_TRUE(sampleEngines(pair, nullptr));  // nothing changed: still read

  fs::rename(dev / "dri", dev / "dri.old");
  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);
  EXPECT_FALSE(pair.open);
  fs::rename(dev / "dri.old", dev / "dri");
  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);  // primes again
  EXPECT_TRUE(pair.open);
  fs::remove(dev / "dri");
  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);
  EXPECT_FALSE(pair.open);
  EXPECT_TRUE(pair.descriptors.empty());
}

// The texts stay open between readings, so a descriptor number that now holds another client is
// read through the same open text: the client is told by its id, not by the descriptor.
TEST(sampleEngines, clientsThatSwapDescriptorsBetweenReadings) {
  fakeProc proc;
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, 1'000'000'000'000));
  proc.fd(200, 5, "/dev/dri/renderD128", fakeProc::client(2, 0));
  enginePair pair;
  pair.procRoot = proc.root.string();
  pair.deviceRoot = "";
  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Client 2 busy for 1 ms, client 1 for 2 ms, in at least 20 ms: 15 % at most on their engine.
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(2, 1'000'000));
  proc.fd(200, 5, "/dev/dri/renderD128", fakeProc::client(1, 1'000'002'000'000));
  auto g = sampleEngines(pair, nullptr);
  ASSERT_TRUE(g);
  EXPECT_GT(g->Load, 0);
  EXPECT_LE(g->Load, 15);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(2, 2'000'000));
  processSet hundred{100};
  g = sampleEngines(pair, &hundred);
  ASSERT_TRUE(g);
  EXPECT_GT(g->Load, 0);
  EXPECT_LE(g->Load, 5);
}

// The processes are listed once a period: one that starts in between is read from the next
// listing on, and the ones listed are read at every reading in between.
TEST(sampleEngines, aProcessThatStartsBetweenListingsCountsFromTheNext) {
  fakeProc proc;
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, 0));
  enginePair pair;
  pair.procRoot = proc.root.string();
  pair.deviceRoot = "";
  pair.listingPeriodNs = 3'600'000'000'000ull;       // no listing of its own during the test
  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);  // priming, with the first listing
  proc.fd(200, 5, "/dev/dri/renderD128", fakeProc::client(2, 0));
  auto next = [&](std::uint64_t one, std::uint64_t two) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, one));
    proc.fd(200, 5, "/dev/dri/renderD128", fakeProc::client(2, two));
    return sampleEngines(pair, nullptr);
  };
  // Client 1 busy 1 ms in at least 20 ms; client 2, saturated, is not looked for yet.
  auto g = next(1'000'000, 1'000'000'000'000);
  ASSERT_TRUE(g);
  EXPECT_GT(g->Load, 0);
  EXPECT_LE(g->Load, 5);
  EXPECT_FALSE(pair.descriptors.contains(200));

  pair.nextListingNs = 0;  // the period is over: listed, and client 2 first seen
  g = next(2'000'000, 2'000'000'000'000);
  EXPECT_TRUE(pair.descriptors.contains(200));
  ASSERT_TRUE(g);
  EXPECT_LE(g->Load, 5);
  g = next(3'000'000, 3'000'000'000'000);  // the reading after has its rate
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Load, 100);
}

// A full look through a process's descriptors keeps the texts still open that read as clients,
// opens those of new DRM descriptors and closes those gone.
TEST(sampleEngines, fullLookKeepsTheOpenTextsOfClients) {
  fakeProc proc;
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, 0));
  proc.fd(100, 4, "/dev/dri/renderD128", "pos: 0\n");  // no client on it (yet)
  enginePair pair;
  pair.procRoot = proc.root.string();
  pair.deviceRoot = "";
  EXPECT_EQ(sampleEngines(pair, nullptr), nullptr);
  auto fileOf = [&](int fd) -> std::shared_ptr<procFile> {
    auto path = (proc.root / "100" / "fdinfo" / std::to_string(fd)).string();
    for (const auto& d : pair.descriptors.at(100).drm)
      if (d.fdinfo == path) return d.file;
    return nullptr;
  };
  auto client = fileOf(3), other = fileOf(4);  // held here, so a new one gets a new address
  ASSERT_TRUE(client && other);
  EXPECT_EQ(pair.keptFiles, 2u);

  fs::remove(proc.root / "100" / "fd" / "4");
  proc.fd(100, 5, "/dev/dri/renderD128", fakeProc::client(2, 0));
  pair.descriptors.at(100).rescanNs = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  proc.fd(100, 3, "/dev/dri/renderD128", fakeProc::client(1, 1'000'000));
  auto g = sampleEngines(pair, nullptr);
  EXPECT_EQ(fileOf(3), client);
  EXPECT_EQ(fileOf(4), nullptr);
  EXPECT_TRUE(fileOf(5));
  EXPECT_EQ(pair.keptFiles, 2u);
  ASSERT_TRUE(g);  // client 1 still has its rate
  EXPECT_GT(g->Load, 0);
}

}  // namespace
}  // namespace monitor
