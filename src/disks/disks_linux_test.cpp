// The real sources on this machine: a loop device with an ext4 file system, mounted under a
// temporary folder, measured as a volume and written to. Needs root, losetup and mkfs.ext4.
#include "disks/disks_linux.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "disks/disks.h"
#include "disks/smart.h"
#include "settings/placement.h"
#include "settings/settings_path.h"
#include "support/loop_volume.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

using testing::loopVolume;
using testing::shell;

bool writeMiB(const std::string& file, int mib) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, 'x');
  bool ok = true;
  for (int i = 0; i < mib && ok; ++i) {
    ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()) &&
         ::fsync(fd) == 0;
  }
  ::close(fd);
  return ok;
}

TEST(LoopVolume, MeasuredAsAVolumeAndItsWritesShowAsARate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for losetup and mount";
  loopVolume loop(96);
  if (!loop.ready()) GTEST_SKIP() << "no loop device or mkfs.ext4 here";

  linuxDiskPaths paths = systemDiskPaths();
  paths.loops = false;
  auto without = listFixedVolumes(paths);
  ASSERT_TRUE(without);
  for (const auto& v : *without) EXPECT_NE(v.mountPoint, loop.mountPoint());
  ASSERT_FALSE(without->empty());
  EXPECT_EQ(without->front().mountPoint, "/");
  EXPECT_EQ(without->front().Drive, "C:");

  ::setenv("MONITOR_TEST_LOOP_VOLUMES", "1", 1);
  auto list = listFixedVolumes(systemDiskPaths());
  ASSERT_TRUE(list);
  std::string drive;
  for (const auto& v : *list) {
    if (v.mountPoint == loop.mountPoint()) drive = v.Drive;
  }
  ASSERT_FALSE(drive.empty()) << "the loop volume is not listed";

  driveLetters letters;  // the volume source gives the letters, the rate query finds them
  auto source = newVolumeSource(letters);
  auto snap = collectDisks(std::string(1, drive[0]), nullptr, *source);
  ASSERT_EQ(snap.Volumes.size(), 1u);
  const volume& v = snap.Volumes[0];
  struct statvfs st {};
  ASSERT_EQ(::statvfs(loop.mountPoint().c_str(), &st), 0);
  EXPECT_EQ(v.Total, static_cast<double>(st.f_blocks) * st.f_frsize / 1073741824.0);
  EXPECT_EQ(v.Free, static_cast<double>(st.f_bfree) * st.f_frsize / 1073741824.0);
  EXPECT_GT(v.Total, 0.05);
  EXPECT_LT(v.Total, 0.1);
  ASSERT_TRUE(v.Number);           // a loop device is its own disk
  EXPECT_NE(v.health.Checked, 0);  // opened read-only and described
  EXPECT_EQ(v.health.Source, "");  // no SMART behind a loop device
  EXPECT_NE(snap.Drives.find(drive[0]), std::string::npos);

  auto query = newRateQuery(letters);
  ASSERT_TRUE(query->open(std::string(1, drive[0])));
  ASSERT_TRUE(query->collect());
  ASSERT_TRUE(writeMiB(loop.mountPoint() + "/data", 50));
  ASSERT_TRUE(query->collect());
  auto rates = query->readings();
  ASSERT_TRUE(rates.count(drive));
  auto write = volumeValue(rates[drive].Write);
  ASSERT_TRUE(write);
  EXPECT_GT(*write, 0);
  EXPECT_TRUE(volumeValue(rates[drive].Read));
  ::unsetenv("MONITOR_TEST_LOOP_VOLUMES");
}

TEST(SystemVolumes, RootIsCAndHealthNeverBlocksWithoutDevices) {
  auto list = listFixedVolumes(systemDiskPaths());
  ASSERT_TRUE(list);
  if (list->empty()) GTEST_SKIP() << "no block-device root here";
  EXPECT_EQ(list->front().Drive, "C:");
  driveLetters letters;
  auto source = newVolumeSource(letters);
  auto snap = collectDisks("", nullptr, *source);
  EXPECT_EQ(snap.Drives.substr(0, 1), "C");
  for (const auto& v : snap.Volumes) {
    EXPECT_GT(v.Total, 0);
    EXPECT_LE(v.Free, v.Total);
  }
}

// Start-up in the single-sample mode: the state's selection collected before returning, then the
// rate task.
TEST(StartDisks, OnceCollectsTheSelectionAtOnceAndStartsRates) {
  diskState state;  // declared first: it outlives the loop and the task frames in it
  ASSERT_TRUE(state.storeSelection("C"));
  runtime rt;
  auto ctx = context::background();
  startDisks(ctx, true, rt, state, [] { return false; });
  auto snap = state.volumes();
  ASSERT_TRUE(snap);  // collected on the caller's thread before returning
  EXPECT_EQ(snap->Selection, "C");
  for (const auto& v : snap->Volumes) EXPECT_EQ(v.Drive, "C:");
  if (!snap->Volumes.empty()) {
    for (int i = 0; i < 100 && !state.rates(); ++i) rt.io.run_for(20ms);
    ASSERT_TRUE(state.rates());
    systemInfo info;
    addDiskFields(state, info, wallClock::now());
    ASSERT_TRUE(info.DiskRates);
    EXPECT_TRUE(info.DiskRates->count("C:"));
  }
  ctx->cancel();
  rt.io.run_for(2s);
  EXPECT_TRUE(rt.io.stopped());
}

}  // namespace
}  // namespace monitor
