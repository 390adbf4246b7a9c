#include "telemetry/inotify_linux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

// Each step changes the watched folder (or leaves its entries as they are) and says whether
// the watch must tell it; every step is followed by a quiet look that must tell nothing.
TEST(folderWatch, tellsEntriesMadeRemovedOrRenamedOnce) {
  testing::scratchFolder root("monitor-watch");
  fs::path folder = root / "dev";
  fs::create_directories(folder / "kept");
  std::ofstream(folder / "file") << "1";
  fs::create_directories(root / "elsewhere");
  std::ofstream(root / "elsewhere/outside").flush();
  folderWatch watch(folder.string());
  ASSERT_TRUE(watch.watching());
  EXPECT_TRUE(watch.changed());  // the first look has nothing to go by
  EXPECT_FALSE(watch.changed());

  struct step {
    const char* what;
    std::function<void()> change;
    bool told;
  };
  std::vector<step> steps = {
      {"a folder made", [&] { fs::create_directories(folder / "dri"); }, true},
      {"a folder removed", [&] { fs::remove(folder / "dri"); }, true},
      {"a file made", [&] { std::ofstream(folder / "card0").flush(); }, true},
      {"a file renamed", [&] { fs::rename(folder / "card0", folder / "card1"); }, true},
      {"a file moved in", [&] { fs::rename(root / "elsewhere/outside", folder / "in"); }, true},
      {"a file moved out", [&] { fs::rename(folder / "in", root / "elsewhere/outside"); }, true},
      {"an entry written to", [&] { std::ofstream(folder / "file", std::ios::app) << "2"; }, false},
      {"an entry's own folder changed", [&] { std::ofstream(folder / "kept/x").flush(); }, false},
      {"a change beside the folder", [&] { std::ofstream(root / "beside").flush(); }, false},
  };
  for (const auto& s : steps) {
    s.change();
    EXPECT_EQ(watch.changed(), s.told) << s.what;
    EXPECT_FALSE(watch.changed()) << s.what << ", looked at again";
  }
}

// A watched folder that goes takes its watch with it: until it is back every look tells a change,
// and once back it is watched again.
TEST(folderWatch, folderThatGoesAndComesBack) {
  testing::scratchFolder root("monitor-watch");
  fs::path folder = root / "dev";
  fs::create_directories(folder);
  folderWatch watch(folder.string());
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.changed());

  fs::remove(folder);
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.watching());
  EXPECT_TRUE(watch.changed());  // nothing to watch: every look may be news

  fs::create_directories(folder);
  EXPECT_TRUE(watch.changed());  // found and watched again
  EXPECT_TRUE(watch.watching());
  EXPECT_FALSE(watch.changed());
  std::ofstream(folder / "card0").flush();
  EXPECT_TRUE(watch.changed());

  // Renamed away: the watch would follow it elsewhere, so it is let go.
  fs::rename(folder, root / "moved");
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.watching());
  std::ofstream(root / "moved/card1").flush();
  fs::create_directories(folder);
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.changed());
}

TEST(folderWatch, folderNeverThereTellsAChangeAtEveryLook) {
  testing::scratchFolder root("monitor-watch");
  folderWatch watch((root / "absent").string());
  EXPECT_FALSE(watch.watching());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(watch.changed());
}

}  // namespace
}  // namespace monitor
