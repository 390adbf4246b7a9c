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

std::string lettersOf(const std::vector<letteredMount>& v) {
  std::string out;
  for (const auto& m : v) out += std::string{m.letter, '='} + m.mount.mountPoint + " ";
  return out;
}

TEST(Letters, RootIsCAndTheOrderFollowsMountPoints) {
  // Mount order does not matter; only the mount points do.
  std::vector<fixedMount> a = {{"/srv", 8, 1}, {"/", 254, 0}, {"/boot", 8, 2}, {"/home", 8, 3}};
  std::vector<fixedMount> b = {{"/home", 8, 3}, {"/boot", 8, 2}, {"/", 254, 0}, {"/srv", 8, 1}};
  EXPECT_EQ(lettersOf(assignLetters(a)), "C=/ D=/boot E=/home F=/srv ");
  EXPECT_EQ(lettersOf(assignLetters(b)), lettersOf(assignLetters(a)));

  // One device mounted twice keeps one letter; a mount point stacked twice counts once, on top.
  std::vector<fixedMount> c = {
      {"/", 254, 0}, {"/mnt", 8, 1}, {"/var/lib/x", 254, 0}, {"/mnt", 8, 4}};
  auto lettered = assignLetters(c);
  EXPECT_EQ(lettersOf(lettered), "C=/ D=/mnt ");
  EXPECT_EQ(lettered[1].mount.minor, 4u);

  std::vector<fixedMount> many;
  for (int i = 0; i < 30; ++i)
    many.push_back({"/m" + std::to_string(100 + i), 8, std::uint32_t(i)});
  auto capped = assignLetters(many);
  ASSERT_EQ(capped.size(), 24u);
  EXPECT_EQ(capped.back().letter, 'Z');
  EXPECT_EQ(capped.back().mount.mountPoint, "/m123");
}

}  // namespace
}  // namespace monitor
