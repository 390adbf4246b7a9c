/*
 * Checks reading and saving of window.json against real files: which values are taken, reduced or
 * dropped on reading, when a save writes, and which window states may change the stored geometry.
 * The later cases make writing fail through a blocked temporary path, a read-only folder and a
 * full volume, and expect the old file to survive and the page to be told. The last one kills a
 * saving process at random moments. The fixture's save, d.pos and the file on disk are compared
 * throughout, so a wrong result in one shows against the others.
 */
#include "desktop/window_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "desktop/fake_host_test.h"
#include "settings/settings_path.h"
#include "support/read_file.h"
#include "support/tmpfs_volume.h"
#include "support/unprivileged.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using WindowFile = testing::hostTest;

void writeText(const fs::path& p, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // test reads the file.
  std::ofstream(p, std::ios::binary) << text;
}

std::optional<placement> stored(const fs::path& root) {
  return readPlacement(root);
}

// A valid set of options that differs from the defaults, so a test can tell loaded or kept options
// from untouched ones.
viewOptions goodOptions() {
  viewOptions v;
  v.Configured = true;
  v.Scene = -1;
  v.Mode = "night";
  v.Masks = {7, 0, 0, 0, 0, 0};
  v.Days = 30;
  return v;
}

TEST_F(WindowFile, ReadTakesTheStoredValuesAndReducesOutOfRangeOnes) {
  placement p;
  p.View = goodOptions();
  // Above the range on purpose: 5 % 3 gives the 2 expected below, and 0xFFFF & 0x3FF gives 0x3FF.
  p.ClusterColor = 5;
  p.HiddenLayers = 0xFFFF;
  // The blanks around WAN are there to be trimmed on the way into the live field, while d.pos
  // keeps them.
  p.InterfaceLabels = R"([{"Source":"local","Key":"eth0","Label":"  WAN  "}])";
  p.FlowSphere = true;
  p.Instruments = true;
  p.Classic = true;
  p.Device = "HDMI-1";
  writeText(windowFile(root), encodePlacement(p));

  read(d);
  EXPECT_EQ(d.pos, p);  // pos stays exactly as stored
  EXPECT_EQ(d.options, goodOptions());
  EXPECT_EQ(d.clusterColor, 2);
  EXPECT_EQ(d.hiddenLayers, 0x3FF);
  EXPECT_EQ(d.interfaceLabels, R"([{"Source":"local","Key":"eth0","Label":"WAN"}])");
  EXPECT_TRUE(d.flowSphere && d.instruments && d.classic);
}

TEST_F(WindowFile, ReadDropsBadPartsAndIgnoresBadFiles) {
  placement p;
  p.View = goodOptions();
  p.View.Days = 91;                                                // invalid as a whole
  p.InterfaceLabels = R"([{"Source":"","Key":"k","Label":"x"}])";  // invalid list
  p.HiddenLayers = 12;
  writeText(windowFile(root), encodePlacement(p));
  // Both live values are set beforehand because the two bad parts end differently: invalid options
  // leave the old ones in place, an invalid label list empties the field.
  d.options = goodOptions();
  d.interfaceLabels = "[]";
  read(d);
  EXPECT_EQ(d.options, goodOptions());  // kept as it was
  EXPECT_EQ(d.interfaceLabels, "");
  EXPECT_EQ(d.hiddenLayers, 12);  // the other keys still apply

  // An empty file, cut-off JSON, a list in place of an object, text for a number and a fraction
  // for an integer. Unlike a bad option set or label list, each of these discards the whole
  // record.
  for (const char* text : {"", "{", "[]", R"({"X":"left"})", R"({"HiddenLayers":1.5})"}) {
    // A new desktop per text, so values left by an earlier load cannot hide a failure.
    desktop fresh;
    fresh.root = root;
    writeText(windowFile(root), text);
    read(fresh);
    EXPECT_EQ(fresh.pos, placement{}) << text;
    EXPECT_EQ(fresh.hiddenLayers, 0) << text;
  }
  fs::remove(windowFile(root));
  desktop missing;
  missing.root = root;
  read(missing);
  EXPECT_EQ(missing.pos, placement{});
}

TEST_F(WindowFile, SavingTwiceWithoutAChangeWritesOnce) {
  EXPECT_EQ(save(h), saveResult::written);
  ASSERT_TRUE(fs::exists(windowFile(root)));
  // With the file gone, a second write would be visible as a new file; the unchanged result alone
  // would not prove it.
  fs::remove(windowFile(root));
  EXPECT_EQ(save(h), saveResult::unchanged);
  EXPECT_FALSE(fs::exists(windowFile(root)));  // nothing was written again
  // One changed live value is enough to make the record differ and bring the file back.
  d.clusterColor = 1;
  EXPECT_EQ(save(h), saveResult::written);
  ASSERT_TRUE(stored(root));
  EXPECT_EQ(stored(root)->ClusterColor, 1);
  EXPECT_TRUE(port.scripts.empty());  // no failure, so no status to the page
}

TEST_F(WindowFile, SavedFileIsOwnerOnlyWholeAndRoundTrips) {
  // Sets values away from their defaults, so a field lost in saving or loading shows up below.
  d.options = goodOptions();
  d.hiddenLayers = 520;
  d.ai = {true, 1, 2, 3};
  d.interfaceLabels = R"([{"Source":"local","Key":"eth0","Label":"WAN"}])";
  // The values in record reach save through the host links, not through d.
  record.drives = "CD";
  record.flowHost = "192.168.1.9";
  record.recent = "192.168.1.9";
  record.flowPC = true;
  ASSERT_EQ(save(h), saveResult::written);

  struct stat st {};
  ASSERT_EQ(::stat(windowFile(root).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The temporary file became window.json through the rename, so nothing may be left under its
  // name.
  EXPECT_FALSE(fs::exists(root / "window.json.tmp"));
  auto text = readWindowText(root);
  ASSERT_TRUE(text);
  // Compares the raw text as well, since a record could decode equal from a differently written
  // file.
  EXPECT_EQ(*text, encodePlacement(d.pos));
  auto p = stored(root);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, d.pos);
  EXPECT_EQ(p->Drives, "CD");
  EXPECT_EQ(p->FlowHost, "192.168.1.9");
  EXPECT_EQ(p->RecentSource, "192.168.1.9");
  EXPECT_EQ(p->RouterAccess, "protected");
  EXPECT_TRUE(p->FlowPC);
  EXPECT_EQ(p->AI, (aiConfig{true, 1, 2, 3}));
  EXPECT_EQ(p->HiddenLayers, 520);
  EXPECT_EQ(p->InterfaceLabels, d.interfaceLabels);
}

TEST_F(WindowFile, SaveWaitsWhileNotReadyChangingOrClosing) {
  // Pointers to members let one body test both flags. Each is reset before the next, so it is
  // shown to block alone.
  for (bool desktop::*flag : {&desktop::changing, &desktop::closing}) {
    d.*flag = true;
    EXPECT_EQ(save(h), saveResult::skipped);
    d.*flag = false;
  }
  d.ready = false;
  EXPECT_EQ(save(h), saveResult::skipped);
  // The file was absent from the start, so its absence now proves that none of the three attempts
  // wrote.
  EXPECT_FALSE(fs::exists(windowFile(root)));
}

// Which window states may overwrite the stored geometry.
TEST_F(WindowFile, GeometryComesOnlyFromAShownNormalWindow) {
  // Differs from the fake window's 100, 100, 800, 600 in all four numbers, so kept and overwritten
  // geometry cannot be confused.
  const placement before = testing::storedAt("DP-1", 10, 20, 640, 480);
  struct row {
    const char* name;
    bool hidden, minimised, maximised, full;
    placement want;  // geometry part
  } rows[] = {
      {"shown", false, false, false, false, testing::storedAt("DP-1", 100, 100, 800, 600)},
      {"maximised keeps the normal geometry", false, false, true, false,
       [&] {
         // Only the flag changes: a maximised window updates Maximized but leaves the rectangle to
         // return to.
         placement p = before;
         p.Maximized = true;
         return p;
       }()},
      {"hidden to the tray", true, false, false, false, before},
      {"minimised", false, true, false, false, before},
      {"full screen", false, false, false, true, before},
  };
  for (const auto& r : rows) {
    testing::fakeHost f;
    f.d.pos = before;
    f.d.hidden = r.hidden;
    f.d.full = r.full;
    f.port.minimised = r.minimised;
    f.port.maximised = r.maximised;
    save(f.h);
    auto p = stored(f.root);
    ASSERT_TRUE(p) << r.name;
    EXPECT_EQ(p->Device, r.want.Device) << r.name;
    EXPECT_EQ((rect{p->X, p->Y, p->Width, p->Height}),
              (rect{r.want.X, r.want.Y, r.want.Width, r.want.Height}))
        << r.name;
    EXPECT_EQ(p->Maximized, r.want.Maximized) << r.name;
    // Full follows the live flag in every row, including those where the geometry is left alone.
    EXPECT_EQ(p->Full, r.full) << r.name;
  }
}

TEST_F(WindowFile, AMoveToAnotherMonitorResetsTheStoredGeometry) {
  d.pos = testing::storedAt("DP-1", 10, 20, 640, 480);
  // Set so that the false expected below must come from the window's present state and not from
  // the old record.
  d.pos.Maximized = true;
  port.window = {2000, 50, 2800, 650};  // on HDMI-1, work area from (1920, 0)
  ASSERT_EQ(save(h), saveResult::written);
  EXPECT_EQ(d.pos.Device, "HDMI-1");
  // 2000 - 1920 = 80 and 50 - 0 = 50; the size is 2800 - 2000 = 800 by 650 - 50 = 600.
  EXPECT_EQ((rect{d.pos.X, d.pos.Y, d.pos.Width, d.pos.Height}), (rect{80, 50, 800, 600}));
  EXPECT_FALSE(d.pos.Maximized);

  // Maximised on a third monitor: the geometry stays zero, nothing of before is carried over.
  port.list.push_back(testing::screen("DP-2", -1280, 0, 1280, 1024));
  // Fills the third monitor from its left edge at -1280 to 0, so current now finds DP-2.
  port.window = {-1280, 0, 0, 984};
  port.maximised = true;
  ASSERT_EQ(save(h), saveResult::written);
  EXPECT_EQ(d.pos.Device, "DP-2");
  EXPECT_EQ((rect{d.pos.X, d.pos.Y, d.pos.Width, d.pos.Height}), (rect{0, 0, 0, 0}));
  EXPECT_TRUE(d.pos.Maximized);

  // Hidden on another monitor: not live, so the stored device stays.
  d.hidden = true;
  port.maximised = false;
  port.window = {100, 100, 900, 700};
  // Gives save something to write. The window is back over DP-1, yet being hidden it must not
  // change the stored device.
  d.clusterColor = 2;
  ASSERT_EQ(save(h), saveResult::written);
  EXPECT_EQ(d.pos.Device, "DP-2");
}

// A folder nobody can write into: a directory stands where the temporary file must go.
TEST_F(WindowFile, FailedWritesTellThePageEachTimeAndRecoveryOnce) {
  // A directory under that name cannot be opened as a file for writing, so every save fails until
  // it is removed.
  fs::create_directory(root / "window.json.tmp");
  d.clusterColor = 1;
  EXPECT_EQ(save(h), saveResult::failed);
  EXPECT_EQ(save(h), saveResult::failed);  // pos unchanged, so it tries again
  EXPECT_TRUE(d.saveFailed);
  // Still the empty record: had the failed save stored its values here, the second would have
  // returned unchanged and told the page nothing.
  EXPECT_EQ(d.pos, placement{});
  EXPECT_EQ(port.scripts,
            (std::vector<std::string>{"window.saveStatus?.(false)", "window.saveStatus?.(false)"}));
  fs::remove(root / "window.json.tmp");
  port.scripts.clear();
  EXPECT_EQ(save(h), saveResult::written);
  // A second successful save with a real change. The list below still holds one message, so
  // success is reported only after a failure.
  d.clusterColor = 2;
  EXPECT_EQ(save(h), saveResult::written);
  EXPECT_EQ(port.scripts, std::vector<std::string>{"window.saveStatus?.(true)"});
  EXPECT_FALSE(d.saveFailed);
  EXPECT_EQ(stored(root)->ClusterColor, 2);
}

TEST_F(WindowFile, NoPageScriptOnceClosingBegan) {
  fs::create_directory(root / "window.json.tmp");
  d.clusterColor = 1;
  // This failure does reach the page, which shows that the later silence is due to closing and not
  // to a broken link.
  save(h);
  d.closing = true;
  pageScript(h, "window.saveStatus?.(true)");
  EXPECT_EQ(port.scripts, std::vector<std::string>{"window.saveStatus?.(false)"});
}

TEST(WindowFileAccess, ReadOnlySettingsFolderWarnsAndRecovers) {
  // Root is not bound by permission bits, so the folder would stay writable without giving up
  // those rights.
  testing::unprivileged([] {
    testing::fakeHost f;
    ASSERT_FALSE(f.root.empty());
    ASSERT_EQ(save(f.h), saveResult::written);
    // Read and search rights remain, so the stored file can still be read, but no temporary file
    // can be created beside it.
    fs::permissions(f.root, fs::perms::owner_read | fs::perms::owner_exec);
    f.d.clusterColor = 2;
    EXPECT_EQ(save(f.h), saveResult::failed);
    EXPECT_EQ(save(f.h), saveResult::failed);
    EXPECT_EQ(stored(f.root)->ClusterColor, 0);  // the old file is untouched
    // Must be undone before the next save, which is expected to succeed and to report the recovery
    // once.
    fs::permissions(f.root, fs::perms::owner_all);
    EXPECT_EQ(save(f.h), saveResult::written);
    EXPECT_EQ(f.port.scripts,
              (std::vector<std::string>{"window.saveStatus?.(false)", "window.saveStatus?.(false)",
                                        "window.saveStatus?.(true)"}));
    EXPECT_EQ(stored(f.root)->ClusterColor, 2);
  });
}

// A settings folder on a full volume: each failed save tells the page, the stored file stays the
// last whole one, and once space returns the next save writes the live values and says so once.
TEST(WindowFileAccess, FullVolumeWarnsKeepsTheOldFileAndRecovers) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  // Sixteen pages leave room for the first save and are quickly filled afterwards.
  testing::tmpfsVolume volume(16 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  if (volume.error() == EPERM) GTEST_SKIP() << "this root may not mount a tmpfs";
  ASSERT_TRUE(volume.ready()) << "tmpfs mount failed: " << std::strerror(volume.error());
  testing::fakeHost f;
  // Only d.root is redirected, so the file checks below use the volume and not the fake host's own
  // folder.
  f.d.root = volume.dir();
  f.d.clusterColor = 1;
  ASSERT_EQ(save(f.h), saveResult::written);
  // Taken as raw text, so that the comparison after the failed saves is byte for byte.
  const std::string before = testing::readFile(fs::path(volume.dir()) / "window.json");
  // Uses up the remaining space. A result of zero would mean there was nothing to fill and the
  // test proved little.
  ASSERT_GT(volume.fill("filler"), 0u);

  f.d.clusterColor = 2;
  f.d.interfaceLabels = R"([{"Source":"local","Key":"eth0","Label":"WAN"}])";
  EXPECT_EQ(save(f.h), saveResult::failed);
  EXPECT_EQ(save(f.h), saveResult::failed);
  EXPECT_EQ(testing::readFile(fs::path(volume.dir()) / "window.json"), before);
  EXPECT_EQ(f.port.scripts,
            (std::vector<std::string>{"window.saveStatus?.(false)", "window.saveStatus?.(false)"}));

  // Removing the filler is the only change made; the next save must then succeed with the live
  // values still waiting in d.
  fs::remove(fs::path(volume.dir()) / "filler");
  EXPECT_EQ(save(f.h), saveResult::written);
  EXPECT_EQ(f.port.scripts.back(), "window.saveStatus?.(true)");
  auto p = stored(volume.dir());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ClusterColor, 2);
  EXPECT_EQ(p->InterfaceLabels, f.d.interfaceLabels);
}

// A child saves a changing record as fast as it can and is killed at a random moment; the file
// it leaves must always be a whole record.
TEST_F(WindowFile, KillingASaverNeverLeavesADamagedFile) {
  // Stays the same in every round, so any whole record must contain it whichever save was the last
  // to finish.
  d.interfaceLabels = R"([{"Source":"local","Key":"eth0","Label":"WAN"}])";
  ASSERT_EQ(save(h), saveResult::written);
  // A fixed seed repeats the same delays on each run; the point at which the child is hit still
  // depends on scheduling.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay(0, 3000);
  int killedWhileRunning = 0;
  for (int round = 0; round < 200; ++round) {
    // The child works on its own copy of d, so its changes do not reach the parent. The file is
    // all they share.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Has no exit, so the child runs until it is killed.
      for (unsigned i = 1;; ++i) {
        d.hiddenLayers = static_cast<std::uint16_t>(i & 0x3FF);
        // Changes on every pass, as i % 3 differs from one i to the next, so no save is dropped as
        // unchanged.
        d.clusterColor = static_cast<std::uint8_t>(i % 3);
        save(h);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting first makes sure the child is gone and cannot replace the file while it is being
    // read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Counts only children ended by this signal; one that crashed or exited by itself would leave
    // the total below 200.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killedWhileRunning;
    auto p = stored(root);
    ASSERT_TRUE(p) << "round " << round << ": window.json is damaged";
    EXPECT_EQ(p->InterfaceLabels, d.interfaceLabels);
    EXPECT_LE(p->ClusterColor, 2);
  }
  EXPECT_EQ(killedWhileRunning, 200);
}

}  // namespace
}  // namespace monitor
