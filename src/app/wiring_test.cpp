// The root's one read of window.json, and the part of it each subsystem is handed.
#include "app/wiring.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "service/app.h"
#include "support/scratch_folder.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

struct startFolder : ::testing::Test {
  testing::scratchFolder folder{"owstart"};
  const fs::path& root = folder.path();
};

TEST_F(startFolder, readTellsAMissingFileFromAnUnusableOne) {
  struct {
    const char* name;
    std::optional<std::string> text;  // nullopt: no window.json
    bool stored;
    bool unusable;
  } cases[] = {
      {"missing", std::nullopt, false, false},
      {"usable", R"({"Drives": "C", "AI": {"Ollama": 5}})", true, false},
      {"not JSON", R"({"AI": )", false, true},
      {"a wrong type", R"({"Drives": 3})", false, true},
      {"over 1 MiB", R"({"Device": ")" + std::string(2 << 20, 'a') + "\"}", false, true},
      {"nested 33 deep", "{\"Pad\":" + std::string(32, '[') + std::string(32, ']') + "}", false,
       true},
  };
  for (const auto& c : cases) {
    fs::remove(root / "window.json");
    if (c.text) std::ofstream(root / "window.json") << *c.text;
    startSettings s = readStartSettings(root);
    EXPECT_EQ(s.root, root) << c.name;
    EXPECT_EQ(s.stored.has_value(), c.stored) << c.name;
    EXPECT_EQ(s.unusable, c.unusable) << c.name;
  }
}

TEST_F(startFolder, withoutAFolderThereIsNothingToRead) {
  startSettings s = readStartSettings(std::nullopt);
  EXPECT_FALSE(s.root);
  EXPECT_FALSE(s.stored);
  EXPECT_FALSE(s.unusable);
}

// Builds the program's state and hooks for settings as the entry does, then looks at them.
template <class Check>
void wired(const startSettings& settings, Check check) {
  rootState state;
  runtime rt;
  wiring hooks;
  wire(hooks, state, rt, settings);
  check(state, hooks);
}

TEST(Wire, handsEachSubsystemItsPartOfWindowJson) {
  placement stored;
  stored.Drives = "C";
  stored.AI.Off = true;  // the check answers without scanning
  stored.AI.Ollama = 5;
  wired({std::nullopt, stored, false}, [](rootState& state, wiring& hooks) {
    EXPECT_EQ(state.disks.selection(), "C");
    auto ai = hooks.checkAI(context::background());
    ASSERT_TRUE(ai);
    EXPECT_TRUE(ai->Config.Off);
    EXPECT_EQ(ai->Config.Ollama, 5);
    EXPECT_EQ(ai->Checked, 0);
  });

  stored.Drives = "CA";  // not ascending: ignored
  wired({std::nullopt, stored, false},
        [](rootState& state, wiring&) { EXPECT_EQ(state.disks.selection(), ""); });

  wired({std::nullopt, std::nullopt, true}, [](rootState& state, wiring& hooks) {
    EXPECT_EQ(state.disks.selection(), "");
    EXPECT_EQ(hooks.checkAI(context::background()), nullptr)
        << "an unusable window.json gives no AI record";
  });
}

}  // namespace
}  // namespace monitor
