#include "disks/mountinfo_linux.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace monitor {
namespace {

constexpr const char* table =
    "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
    "32 2 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
    "40 32 8:2 / /home/my\\040files rw master:3 shared:7 - ext4 /dev/sda2 rw\n"
    "41 32 0:45 /@data /data rw - btrfs /dev/nvme0n1p3 rw,ssd\n"
    "broken line\n"
    "42 32 8:x / /bad rw - ext4 /dev/sdz rw\n"
    "43 32 8:3 / /cut rw - ext4 /dev/sda3 rw";  // no line feed: cut off

TEST(Mountinfo, ParsesFieldsEscapesAndRefusesCutLines) {
  auto entries = parseMountinfo(table);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].fsType, "proc");
  EXPECT_EQ(entries[1].major, 254u);
  EXPECT_EQ(entries[1].minor, 0u);
  EXPECT_EQ(entries[1].mountPoint, "/");
  EXPECT_EQ(entries[1].source, "/dev/vda");
  EXPECT_EQ(entries[2].mountPoint, "/home/my files");
  EXPECT_EQ(entries[2].fsType, "ext4");  // after the optional fields
  EXPECT_EQ(entries[3].root, "/@data");
  EXPECT_EQ(entries[3].major, 0u);
  EXPECT_EQ(entries[3].source, "/dev/nvme0n1p3");
  EXPECT_TRUE(parseMountinfo("").empty());
  EXPECT_TRUE(parseMountinfo("1 2 3:4 / / rw - ext4").empty());  // unterminated

  // A read cut anywhere yields only the lines that ended before the cut.
  const std::string whole = table;
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const auto cut = parseMountinfo(std::string_view(whole).substr(0, n));
    const auto lines = std::count(whole.begin(), whole.begin() + n, '\n');
    EXPECT_LE(cut.size(), static_cast<std::size_t>(lines)) << n;
    for (std::size_t i = 0; i < cut.size(); ++i) EXPECT_EQ(cut[i], entries[i]) << n;
  }
  EXPECT_EQ(parseMountinfo("1 2 3:4 /a\\04 /b\\0 rw - ext4 /dev/x\\ y\n")[0].mountPoint, "/b\\0");
}

std::string pointsOf(const std::vector<fixedMount>& v) {
  std::string out;
  for (const auto& m : v) out += m.mountPoint + "=" + m.volume + " ";
  return out;
}

TEST(VisibleMounts, OnePerVolumeOnTopInMountPointOrder) {
  // Mount order does not matter; "/" comes first.
  std::vector<fixedMount> a = {{"/srv", "s"}, {"/", "r"}, {"/boot", "b"}, {"/home", "h"}};
  std::vector<fixedMount> b = {{"/home", "h"}, {"/boot", "b"}, {"/", "r"}, {"/srv", "s"}};
  EXPECT_EQ(pointsOf(visibleMounts(a)), "/=r /boot=b /home=h /srv=s ");
  EXPECT_EQ(pointsOf(visibleMounts(b)), pointsOf(visibleMounts(a)));

  // One volume mounted twice counts at its first mount point; a mount point stacked twice counts
  // once, with the volume on top.
  std::vector<fixedMount> c = {{"/", "r"}, {"/mnt", "old"}, {"/var/lib/x", "r"}, {"/mnt", "new"}};
  EXPECT_EQ(pointsOf(visibleMounts(c)), "/=r /mnt=new ");
  // A volume hidden under another mount still shows where it is visible.
  std::vector<fixedMount> d = {{"/data", "x"}, {"/data", "y"}, {"/backup", "x"}};
  EXPECT_EQ(pointsOf(visibleMounts(d)), "/backup=x /data=y ");
  EXPECT_TRUE(visibleMounts({}).empty());
}

}  // namespace
}  // namespace monitor
