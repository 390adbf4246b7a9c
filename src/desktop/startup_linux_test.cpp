/*
 * Runs the autostart file store against real files in a scratch folder, and checks the folder
 * choice and the executable lookup. The fixture gives each test its own store over a folder that
 * does not exist yet. The tests switch the entry through setStartup and then look at the file on
 * disk.
 */
#include "desktop/startup_linux.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

class AutostartStore : public ::testing::Test {
 protected:
  std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The order of these members matters: base, folder, file and store are each initialised from a
  // member declared above.
  testing::scratchFolder scratch{"monitor-autostart"};
  fs::path base = scratch.path();
  fs::path folder = base / "autostart";  // not there yet
  fs::path file = folder / autostartFileName;
  autostartStore store{folder};
  const std::string ours = "\"/opt/monitor/monitor\"";
};

TEST(AutostartFolder, FromTheEnvironment) {
  EXPECT_EQ(autostartFolder("/x/config", "/home/u"), fs::path("/x/config/autostart"));
  EXPECT_EQ(autostartFolder("relative", "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(autostartFolder("", "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(autostartFolder("", ""), std::nullopt);
}

TEST_F(AutostartStore, SwitchingOnAndOffWritesAndRemovesTheEntry) {
  EXPECT_EQ(startupEntry(store).value, "");
  EXPECT_FALSE(startupEntry(store).error);
  ASSERT_FALSE(setStartup(store, ours, true));
  EXPECT_EQ(startupEntry(store).value, ours);
  std::string text = slurp(file);
  EXPECT_NE(text.find("\nName=KESTO Monitor\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/monitor/monitor\"\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  ASSERT_FALSE(setStartup(store, ours, false));
  EXPECT_FALSE(fs::exists(file));
  // With the entry gone, the location check passes and the store's remove() reports the missing
  // file.
  EXPECT_EQ(setStartup(store, ours, false), std::errc::no_such_file_or_directory);
}

TEST_F(AutostartStore, AnotherCopysEntryIsLeftAlone) {
  fs::create_directories(folder);
  const std::string other = "[Desktop Entry]\nName=KESTO Monitor\nExec=\"/home/u/old/monitor\"\n";
  std::ofstream(file) << other;
  // Both directions must stop at the location check, leaving the file's text identical.
  EXPECT_EQ(setStartup(store, ours, true), startupErrc::differentLocation);
  EXPECT_EQ(setStartup(store, ours, false), startupErrc::differentLocation);
  EXPECT_EQ(slurp(file), other);
}

TEST_F(AutostartStore, UnreadableEntryOrNoPlaceIsAnError) {
  // Something exists at the path, so it must not count as "no entry"; the failed read stops
  // setStartup before it writes.
  fs::create_directories(file);  // a folder where the file should be
  EXPECT_TRUE(startupEntry(store).error);
  EXPECT_TRUE(setStartup(store, ours, true));
  autostartStore nowhere{std::nullopt};
  EXPECT_TRUE(nowhere.read().error);
  EXPECT_TRUE(setStartup(nowhere, ours, true));
}

TEST(ExecutablePath, IsThisTestProgram) {
  auto exe = executablePath();
  ASSERT_FALSE(exe.empty());
  // Compares file identity instead of path text, since /proc/self/exe is a link.
  EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
}

}  // namespace
}  // namespace monitor
