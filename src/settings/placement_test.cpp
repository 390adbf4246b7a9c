/*
 * Exercises the settings record at four levels: the range rules of the view options, conversion to
 * and from JSON text, reading from a real folder, and the choice of that folder from environment
 * values. validView and fullPlacement supply known good records that tests alter or compare.
 * Refused input is held apart from merely invalid view options, since the first loses the whole
 * record and the second does not. File tests work in a scratch folder owned by their fixture.
 */
#include "settings/placement.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "settings/settings_path.h"
#include "support/scratch_folder.h"

namespace monitor {
namespace {

// A baseline that passes valid(). Masks, palettes and positions keep their zero defaults, which
// are allowed, so a test that changes one field knows that this field decided the outcome.
viewOptions validView() {
  viewOptions v;
  v.Configured = true;
  v.Scene = 2;
  v.Mode = "desk";
  v.Days = 7;
  return v;
}

// Each case starts from a fresh validView and breaks one rule, so a failure points at a single
// check. Numeric cases use the nearest value outside the range, such as 6 and -2 for a scene range
// of -1 to 5.
TEST(ViewOptions, RejectsAnyRuleBroken) {
  struct testCase {
    const char* name;
    std::function<void(viewOptions&)> change;
  };
  const testCase cases[] = {
      {"not configured", [](viewOptions& v) { v.Configured = false; }},
      {"scene 6", [](viewOptions& v) { v.Scene = 6; }},
      {"scene -2", [](viewOptions& v) { v.Scene = -2; }},
      {"mode day", [](viewOptions& v) { v.Mode = "day"; }},
      {"mode empty", [](viewOptions& v) { v.Mode = ""; }},
      {"days 0", [](viewOptions& v) { v.Days = 0; }},
      {"days 91", [](viewOptions& v) { v.Days = 91; }},
      {"mask 1024", [](viewOptions& v) { v.Masks[5] = 1024; }},
      {"palette 3", [](viewOptions& v) { v.Palettes[0] = 3; }},
      {"pair [0, 5]",
       [](viewOptions& v) {
         v.PanelPositions[3] = {0, 5};
       }},
      {"pair [5, 0]",
       [](viewOptions& v) {
         // Index 10 is the last panel, so this case also shows that the check reaches the end of
         // the array.
         v.PanelPositions[10] = {5, 0};
       }},
      {"number 10002",
       [](viewOptions& v) {
         v.PanelPositions[0] = {10002, 1};
       }},
  };
  for (const auto& c : cases) {
    viewOptions v = validView();
    c.change(v);
    EXPECT_FALSE(v.valid()) << c.name;
  }
}

// The counterpart of the test above: values exactly on a limit must pass. Filling whole arrays
// puts every element at its limit at once.
TEST(ViewOptions, AcceptsTheEdgesOfEveryRange) {
  const std::function<void(viewOptions&)> changes[] = {
      [](viewOptions&) {},
      [](viewOptions& v) { v.Scene = -1; },
      [](viewOptions& v) { v.Scene = 5; },
      [](viewOptions& v) { v.Mode = "cinema"; },
      [](viewOptions& v) { v.Mode = "night"; },
      [](viewOptions& v) { v.Days = 1; },
      [](viewOptions& v) { v.Days = 90; },
      [](viewOptions& v) { v.Masks.fill(1023); },
      [](viewOptions& v) { v.Palettes.fill(2); },
      [](viewOptions& v) {
        // Both numbers are nonzero, as the pair rule demands, and they sit at the two ends of the
        // range for a placed panel, 1 and 10001.
        v.PanelPositions.fill({10001, 1});
      },
  };
  int i = 0;
  for (const auto& change : changes) {
    viewOptions v = validView();
    change(v);
    EXPECT_TRUE(v.valid()) << "case " << i++;
  }
}

// Gives the fields values that differ from their defaults, so one forgotten in encode or decode
// shows up as a difference after a round trip. A field added to the record needs a value here too,
// or the round trip cannot notice its loss.
placement fullPlacement() {
  placement p;
  p.FlowPC = true;
  p.View = validView();
  p.View.Scene = -1;
  p.View.Mode = "night";
  p.View.Masks = {1, 2, 3, 1023, 5, 6};
  p.View.Palettes = {0, 1, 2, 2, 1, 0};
  // Makes every pair distinct, from {1, 10001} for the first panel to {11, 9991} for the last, so
  // swapped coordinates or panels in the wrong order would be caught.
  for (std::size_t i = 0; i < p.View.PanelPositions.size(); ++i)
    p.View.PanelPositions[i] = {static_cast<std::uint16_t>(i + 1),
                                static_cast<std::uint16_t>(10001 - i)};
  p.View.Paused = p.View.Points = p.View.Record = p.View.DNS = p.View.ShowIdle = true;
  p.View.Days = 90;
  // This is JSON text kept inside a JSON string, so it also tests escaping of quotes, angle
  // brackets and letters outside ASCII.
  p.InterfaceLabels = R"([{"Source":"local","Key":"eth0","Label":"Дом <1>"}])";
  p.RouterAccess = "v1:secret&text";
  p.FlowSphere = true;
  p.HiddenLayers = 0x3FF;
  p.FlowHost = "192.168.1.1";
  p.RecentSource = "router:192.168.1.1";
  p.AI = {true, 9000, 65535, 11434};
  p.Drives = "CD";
  p.ClusterColor = 2;
  p.Device = "DP-1 Монитор";
  p.X = -1920;
  p.Y = 20;
  p.Width = 1280;
  p.Height = 720;
  p.Maximized = p.Full = p.Instruments = p.Classic = true;
  return p;
}

// The default record matters as much as the full one: it takes the path where optional keys are
// left out and must be restored from their defaults.
TEST(Placement, RoundTripKeepsEveryField) {
  const placement cases[] = {fullPlacement(), placement{}};
  for (const auto& p : cases) {
    auto back = decodePlacement(encodePlacement(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
  }
}

// Pins the exact bytes of the file, including key order and indentation. FlowPC, InterfaceLabels
// and RouterAccess are at their defaults and so must not appear in the text.
TEST(Placement, EncodesIndentedWithEmptyKeysLeftOut) {
  placement p;
  p.View.PanelPositions[0] = {1, 2};
  p.AI.Ollama = 11434;
  p.Width = 800;
  std::string text = encodePlacement(p);
  std::string pairs;
  // Builds the eleven position pairs as they are indented in the file: the first is 1, 2 and the
  // others 0, 0, with a comma after each but the last.
  for (std::size_t i = 0; i < 11; ++i)
    pairs += std::string("      [\n        ") + (i ? "0" : "1") + ",\n        " + (i ? "0" : "2") +
             "\n      ]" + (i < 10 ? ",\n" : "\n");
  const std::string expected =
      "{\n"
      "  \"View\": {\n"
      "    \"Configured\": false,\n"
      "    \"Scene\": 0,\n"
      "    \"Mode\": \"\",\n"
      "    \"Masks\": [\n      0,\n      0,\n      0,\n      0,\n      0,\n      0\n    ],\n"
      "    \"Palettes\": [\n      0,\n      0,\n      0,\n      0,\n      0,\n      0\n    ],\n"
      "    \"PanelPositions\": [\n" +
      pairs +
      "    ],\n"
      "    \"Paused\": false,\n"
      "    \"Points\": false,\n"
      "    \"Record\": false,\n"
      "    \"DNS\": false,\n"
      "    \"ShowIdle\": false,\n"
      "    \"Days\": 0\n"
      "  },\n"
      "  \"FlowSphere\": false,\n"
      "  \"HiddenLayers\": 0,\n"
      "  \"FlowHost\": \"\",\n"
      "  \"RecentSource\": \"\",\n"
      "  \"AI\": {\n"
      "    \"Off\": false,\n"
      "    \"Brenik\": 0,\n"
      "    \"Solvar\": 0,\n"
      "    \"Ollama\": 11434\n"
      "  },\n"
      "  \"Drives\": \"\",\n"
      "  \"ClusterColor\": 0,\n"
      "  \"Device\": \"\",\n"
      "  \"X\": 0,\n"
      "  \"Y\": 0,\n"
      "  \"Width\": 800,\n"
      "  \"Height\": 0,\n"
      "  \"Maximized\": false,\n"
      "  \"Full\": false,\n"
      "  \"Instruments\": false,\n"
      "  \"Classic\": false\n"
      "}";
  EXPECT_EQ(text, expected);
}

TEST(Placement, OptionalKeysAppearInTheirPlaceWhenSet) {
  std::string text = encodePlacement(fullPlacement());
  auto flowPC = text.find("\"FlowPC\": true");
  auto view = text.find("\"View\"");
  auto labels = text.find("\"InterfaceLabels\"");
  auto access = text.find("\"RouterAccess\": \"v1:secret\\u0026text\"");
  auto sphere = text.find("\"FlowSphere\"");
  // Presence is settled before order, because find returns npos for a missing key, and npos as the
  // largest size would pass as the right side of EXPECT_LT.
  ASSERT_NE(flowPC, std::string::npos);
  ASSERT_NE(labels, std::string::npos);
  ASSERT_NE(access, std::string::npos);
  EXPECT_LT(flowPC, view);
  EXPECT_LT(view, labels);
  EXPECT_LT(labels, access);
  EXPECT_LT(access, sphere);
  // The angle brackets around the 1 in the label must be written as escapes, like the ampersand
  // above.
  EXPECT_EQ(text.find("\\u003c1\\u003e") != std::string::npos, true);
}

TEST(Placement, DecodesLikeTheFileWriter) {
  // Keys match without case, unknown keys are ignored, null keeps the default, short arrays
  // fill with zeros and long ones drop the rest.
  auto p = decodePlacement(R"({
    "flowpc": true, "Unknown": {"deep": [1, "x"]}, "Device": null,
    "view": {"configured": true, "SCENE": -1, "mode": "desk", "days": 3,
             "Masks": [7], "Palettes": [1, 2, 0, 0, 0, 0, 9, "x"],
             "PanelPositions": [[1, 1], null, [2]]},
    "ai": {"brenik": 9000}, "HiddenLayers": 65535, "X": -5
  })");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->FlowPC);
  EXPECT_EQ(p->Device, "");
  EXPECT_TRUE(p->View.Configured);
  EXPECT_EQ(p->View.Mode, "desk");
  EXPECT_EQ(p->View.Days, 3);
  EXPECT_EQ(p->View.Scene, -1);
  EXPECT_EQ(p->View.Masks, (std::array<std::uint16_t, 6>{7, 0, 0, 0, 0, 0}));
  // Eight elements were given for six places. Reading stops after the sixth, so the text element
  // at the end is never examined and its wrong type does no harm.
  EXPECT_EQ(p->View.Palettes, (std::array<std::uint8_t, 6>{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(p->View.PanelPositions[0], (std::array<std::uint16_t, 2>{1, 1}));
  // A null element keeps what was there, which in a new record is zero.
  EXPECT_EQ(p->View.PanelPositions[1], (std::array<std::uint16_t, 2>{0, 0}));
  // The short pair [2] is filled up to {2, 0}. Decoding accepts it even though valid() would
  // refuse such a half-set pair.
  EXPECT_EQ(p->View.PanelPositions[2], (std::array<std::uint16_t, 2>{2, 0}));
  EXPECT_EQ(p->AI.Brenik, 9000);
  EXPECT_EQ(p->HiddenLayers, 65535);
  EXPECT_EQ(p->X, -5);
  // A bare null is a usable record of defaults, unlike the empty text in the refusal test below.
  EXPECT_TRUE(decodePlacement("null"));
}

// Scene 6 fits its integer type and so decodes; only valid() objects. Drives, which comes after
// the view, must still be read.
TEST(Placement, InvalidViewStillDecodesTheRest) {
  auto p = decodePlacement(R"({"View": {"Configured": true, "Scene": 6, "Mode": "desk",
                               "Days": 7}, "Drives": "C"})");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->View.valid());
  EXPECT_EQ(p->Drives, "C");
}

// Covers broken JSON, wrong types and numbers outside their field's type, such as 65536 for 16
// bits or 256 for 8. Even 1.0 is refused for an integer. In the positions case the numbers stand
// where pairs are expected, so the inner array read fails.
TEST(Placement, RefusesTheFileOnAWrongType) {
  const char* cases[] = {
      "",
      "{",
      "[]",
      "\"text\"",
      R"({"FlowPC": "yes"})",
      R"({"FlowPC": 1})",
      R"({"HiddenLayers": 65536})",
      R"({"HiddenLayers": -1})",
      R"({"ClusterColor": 256})",
      R"({"X": 1.5})",
      R"({"X": 1.0})",
      R"({"Width": 2147483648})",
      R"({"Drives": 3})",
      R"({"View": "x"})",
      R"({"View": {"Masks": "AAAAAAAAAAA="}})",
      R"({"View": {"Palettes": [0, 0, 0, 0, 0, 256]}})",
      R"({"View": {"PanelPositions": [0, 0]}})",
      R"({"View": {"Mode": 1}})",
      R"({"AI": {"Brenik": -1}})",
      R"({"AI": []})",
      R"({"Device": "a"} x)",
  };
  for (const char* c : cases) EXPECT_FALSE(decodePlacement(c)) << c;
}

TEST(Placement, RefusesAFileBeyondItsSizeOrDepthBound) {
  // A valid record padded by a long text in an unknown key to exactly the size asked for.
  auto sized = [](std::size_t size) {
    std::string head = R"({"Drives": "C", "Pad": ")", tail = "\"}";
    // Subtracting the lengths of head and tail makes the total exactly size bytes, which lets the
    // cases land on the limit and one byte past it.
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  // A valid record with an unknown key nesting arrays so that the whole nests depth deep.
  auto deep = [](std::size_t depth) {
    // The outer object is the first level, so depth - 1 arrays follow: 32 gives 31 brackets each
    // way, and 33 goes one level too deep.
    return R"({"Drives": "C", "Pad": )" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  struct {
    const char* name;
    std::string text;
    bool usable;
  } cases[] = {
      {"1 MiB", sized(1 << 20), true},
      {"1 MiB and a byte", sized((1 << 20) + 1), false},
      {"2 MiB", sized(2 << 20), false},
      {"32 deep", deep(32), true},
      {"33 deep", deep(33), false},
      {"brackets inside a text do not nest",
       R"({"Drives": "C", "Pad": ")" + std::string(100, '[') + "\"}", true},
  };
  for (const auto& c : cases) {
    auto p = decodePlacement(c.text);
    EXPECT_EQ(p.has_value(), c.usable) << c.name;
    if (p) {
      EXPECT_EQ(p->Drives, "C") << c.name;
    }
  }
}

class SettingsFolder : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed when the statement ends and a following
  // read sees the whole text. Binary mode keeps the bytes as given.
  void write(const std::string& text) { std::ofstream(windowFile(root), std::ios::binary) << text; }
  // Must stay declared before root, which is bound to this object's path during construction.
  testing::scratchFolder folder{"placement-test"};
  const std::filesystem::path& root = folder.path();
};

TEST_F(SettingsFolder, ReadsWindowJson) {
  EXPECT_FALSE(readPlacement(root));  // missing
  write(encodePlacement(fullPlacement()));
  auto p = readPlacement(root);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, fullPlacement());
  write(R"({"Drives": 1})");
  EXPECT_FALSE(readPlacement(root));
  // A huge file is read only as far as it takes to see that it is too large.
  write(R"({"Device": ")" + std::string(2 << 20, 'a') + "\"}");
  auto text = readWindowText(root);
  ASSERT_TRUE(text);
  // One byte past the limit, 1048577 in all, is enough for decodePlacement to refuse the text by
  // size.
  EXPECT_EQ(text->size(), maxSettingsFile + 1);
  EXPECT_FALSE(readPlacement(root));
  // The file has to go first so that a directory can take its name; reading that must fail like a
  // missing file.
  std::filesystem::remove(windowFile(root));
  std::filesystem::create_directory(windowFile(root));
  EXPECT_FALSE(readPlacement(root));
}

// The first value wins when set, then the second, then the third with .local/share added. A
// relative second value is passed over as if empty, and with nothing set there is no folder at
// all.
TEST(SettingsRoot, FollowsTheEnvironmentOrder) {
  struct testCase {
    const char *local, *xdg, *home;
    std::optional<std::filesystem::path> want;
  };
  const testCase cases[] = {
      {"/l", "/x", "/h", std::filesystem::path("/l/KESTO/Monitor")},
      {"", "/x", "/h", std::filesystem::path("/x/KESTO/Monitor")},
      {"", "relative", "/h", std::filesystem::path("/h/.local/share/KESTO/Monitor")},
      {"", "", "/h", std::filesystem::path("/h/.local/share/KESTO/Monitor")},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(settingsRootFrom(c.local, c.xdg, c.home), c.want) << c.local << c.xdg << c.home;
}

}  // namespace
}  // namespace monitor
