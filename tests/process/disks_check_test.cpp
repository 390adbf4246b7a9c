// `monitor check` on a machine with one more fixed volume: a loop device with ext4, mounted under
// a temporary folder while a writer keeps it busy. Needs root, losetup and mkfs.ext4.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_read.h"
#include "support/child_process.h"
#include "support/loop_volume.h"

namespace monitor::testing {
namespace {

using namespace std::chrono_literals;

TEST(CheckMode, ShowsALoopVolumeWithItsSizeAndWriteRate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for losetup and mount";
  loopVolume loop(128);
  if (!loop.ready()) GTEST_SKIP() << "no loop device or mkfs.ext4 here";
  const std::string settings = loop.dir() + "/settings";
  ASSERT_EQ(::mkdir(settings.c_str(), 0700), 0);

  // Writes 256 KiB blocks with a flush each, over 50 MiB, again and again until told to stop:
  // small blocks keep the device busy in every second even when a loaded disk flushes slowly.
  std::atomic<bool> stop{false};
  std::atomic<int> flushed{0};
  std::thread writer([&] {
    const int fd =
        ::open((loop.mountPoint() + "/data").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::vector<char> block(256 << 10, 'w');
    for (int i = 0; i < 8000 && !stop; ++i) {
      if (::pwrite(fd, block.data(), block.size(), (i % 200) * off_t(block.size())) < 0) break;
      ::fsync(fd);
      ++flushed;
    }
    ::close(fd);
  });
  // The check starts once writes reach the device, not while the first flush is still pending.
  for (int i = 0; i < 200 && flushed < 2; ++i) std::this_thread::sleep_for(50ms);

  childProcess check(MONITOR_EXE, {"-check"},
                     {"MONITOR_TEST_LOOP_VOLUMES=1", "LOCALAPPDATA=" + settings});
  const std::string out = check.readAll(30s);
  EXPECT_EQ(check.wait(5s), 0);
  stop = true;
  writer.join();

  auto doc = json::parse(out);
  ASSERT_TRUE(doc) << out;
  struct statvfs st {};
  ASSERT_EQ(::statvfs(loop.mountPoint().c_str(), &st), 0);
  const double total = static_cast<double>(st.f_blocks) * st.f_frsize / 1073741824.0;

  const auto* disks = json::member(*doc, "Disks");
  ASSERT_TRUE(disks && disks->is_array()) << out;
  std::string drive;
  for (const auto& v : *disks) {
    if (v.at("Total").get<double>() == total) {
      drive = v.at("Drive").get<std::string>();
      EXPECT_LE(v.at("Free").get<double>(), total);
      EXPECT_GT(v.at("Free").get<double>(), 0);
    }
  }
  ASSERT_FALSE(drive.empty()) << "no volume of the loop's size in " << out;
  EXPECT_NE(json::member(*doc, "Drives")->get<std::string>().find(drive[0]), std::string::npos);

  const auto* rates = json::member(*doc, "DiskRates");
  ASSERT_TRUE(rates && rates->is_object()) << out;
  ASSERT_TRUE(rates->contains(drive)) << out;
  const auto& write = rates->at(drive).at("Write");
  ASSERT_TRUE(write.is_number()) << out;
  EXPECT_GT(write.get<double>(), 0) << out;
}

}  // namespace
}  // namespace monitor::testing
