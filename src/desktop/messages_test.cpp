/*
 * Checks the page's messages against a fake host, mostly through one table whose rows name a
 * message, the mode and the change it may cause. For each row the state is captured with observe,
 * the expected change is applied to that capture, the message is sent and the whole is compared,
 * so an unexpected side effect fails just like a missing one. The same rows are sent again from
 * foreign documents and in check mode, so a new row joins those tests too. The later tests cover
 * what the capture leaves out, such as file contents, reply texts, the startup entry and folder
 * permissions.
 */
#include "desktop/messages.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "desktop/fake_host_test.h"
#include "desktop/window_events.h"
#include "settings/settings_path.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using testing::fakeHost;
using Messages = testing::hostTest;

// Everything a message can change, so a row can say what changes and demand that nothing else
// does.
struct observed {
  viewOptions options;
  std::string labels;
  bool sphere = false;
  std::uint16_t layers = 0;
  std::uint8_t color = 0;
  bool instruments = false;
  bool classic = false;
  bool full = false;
  bool hidden = false;
  aiConfig ai;
  std::vector<std::string> selected;
  // The vectors keep each recorded call in order, so a link called twice or with a wrong value
  // shows up even when the final state looks right.
  std::vector<bool> flowPCSet;
  std::string flowHost;
  std::vector<std::string> tickets;
  int routerClosed = 0;
  int forgotten = 0;
  std::vector<bool> reverseNames;
  std::vector<viewOptions> history;
  std::vector<aiConfig> handed;
  std::vector<std::pair<windowMessage, int>> posted;
  // Only the numbers of scripts and port calls are compared here; their text is left to the tests
  // after the table.
  std::size_t replies = 0;
  std::size_t windowCalls = 0;
  bool saved = false;  // window.json was written
  // Being defaulted, the comparison takes in a newly added field by itself.
  bool operator==(const observed&) const = default;
};

// The values are matched to observed's fields by position, so a new field must be added at the
// same place in both. Swapping two neighbouring bools would still compile and quietly compare the
// wrong things.
observed observe(fakeHost& f) {
  return {f.d.options,
          f.d.interfaceLabels,
          f.d.flowSphere,
          f.d.hiddenLayers,
          f.d.clusterColor,
          f.d.instruments,
          f.d.classic,
          f.d.full,
          f.d.hidden,
          f.d.ai,
          f.record.selected,
          f.record.flowPCSet,
          f.record.flowHost,
          f.record.tickets,
          f.record.routerClosed,
          f.record.homeForgotten,
          f.record.reverseNames,
          f.record.history,
          f.record.aiHanded,
          f.port.posted,
          f.port.scripts.size(),
          f.port.calls.size(),
          fs::exists(windowFile(f.root))};
}

// The record that the rows treat as acceptable. Its first mask, 7, is the value they expect to
// find in layers.
viewOptions options(bool dns) {
  viewOptions v;
  v.Configured = true;
  v.Scene = 2;
  v.Mode = "cinema";
  v.Masks = {7, 1, 0, 0, 0, 0};
  v.DNS = dns;
  v.Days = 9;
  return v;
}

std::string viewText(const viewOptions& v) {
  json::writer w;
  encode(w, v);
  return w.take();
}

// A JSON object text padded with spaces before its closing brace to exactly size bytes.
std::string padded(std::string json, std::size_t size) {
  // Spaces before the closing brace change the length but not the decoded value. size must not be
  // below the text's own length: the subtraction is unsigned and would wrap to a huge count.
  json.insert(json.size() - 1, size - json.size(), ' ');
  return json;
}

const std::string view = "view:" + viewText(options(true));
// The 5 is the length of "view:", so the whole message is exactly 1023 bytes, the longest
// accepted; the next one is a single byte over.
const std::string view1023 = "view:" + padded(viewText(options(true)), 1023 - 5);
const std::string view1024 = "view:" + padded(viewText(options(true)), 1024 - 5);
// The prefix is not subtracted here, because the limit for "ai:" applies to the argument: 159
// bytes pass and 160 do not.
const std::string ai159 = "ai:" + padded(R"({"Off":true,"Brenik":1})", 159);
const std::string ai160 = "ai:" + padded(R"({"Off":true,"Brenik":1})", 160);

using change = std::function<void(observed&)>;
// Leaves saved alone as well, so a row using it also demands that no file is written.
const change ignored = [](observed&) {};

// setup runs before the state is captured, so a value it plants belongs to the starting point.
// Rows whose expected value equals the default, such as "layers:0", need it to prove that
// something was really changed. Rows with three values get the empty setup.
struct row {
  std::string message;
  bool check;
  change want;  // applied to the state before; ignored = nothing changes
  std::function<void(fakeHost&)> setup = [](fakeHost&) {};
};

// Ticks the common after-effect of a storing message.
change saving(change c) {
  // c is captured by value because the returned function outlives this call.
  return [c](observed& o) {
    c(o);
    o.saved = true;
  };
}

const std::vector<row>& rows() {
  // Built on the first call from a test, by which time the file-scope messages and `ignored` that
  // it copies have been initialised.
  static const std::vector<row> all = {
      // view:
      {view, false, saving([](observed& o) {
         o.options = options(true);
         // Nobody sends "layers:" here; the 7 comes from the first mask of the view.
         o.layers = 7;
         o.reverseNames = {true};
         o.history = {options(true)};
       })},
      {view1023, false, saving([](observed& o) {
         // The padding must not matter, so the expectations equal those of the unpadded message.
         o.options = options(true);
         o.layers = 7;
         o.reverseNames = {true};
         o.history = {options(true)};
       })},
      {view1024, false, ignored},
      {"view:" + viewText([] {
         auto v = options(false);
         // The JSON is well formed, so it is the checking of its values that has to refuse this
         // one.
         v.Scene = 6;
         return v;
       }()),
       false, ignored},
      {"view:{", false, ignored},
      {"view:null", false, ignored},
      {view, true, ignored},
      // labels:
      {R"(labels:[{"Source":"local","Key":"eth0","Label":" WAN "}])", false,
       saving(
           [](observed& o) { o.labels = R"([{"Source":"local","Key":"eth0","Label":"WAN"}])"; })},
      {"labels:[{\"Source\":\"local\",\"Key\":\"eth0\",\"Label\":\"a\tb\"}]", false, ignored},
      {"labels:null", false, ignored},
      {"labels:[]", true, ignored},
      // map:
      {"map:sphere", false, saving([](observed& o) { o.sphere = true; })},
      {"map:network", false, saving([](observed& o) { o.sphere = false; }),
       [](fakeHost& f) { f.d.flowSphere = true; }},
      {"map:Sphere", false, ignored},
      {"map:sphere", true, ignored},
      // layers:
      {"layers:520", false, saving([](observed& o) { o.layers = 520; })},
      {"layers:1023", false, saving([](observed& o) { o.layers = 1023; })},
      {"layers:0", false, saving([](observed& o) { o.layers = 0; }),
       [](fakeHost& f) { f.d.hiddenLayers = 5; }},
      {"layers:1024", false, ignored},
      {"layers:", false, ignored},
      {"layers:-1", false, ignored},
      {"layers:+1", false, ignored},
      {"layers: 1", false, ignored},
      {"layers:1x", false, ignored},
      {"layers:99999999999999999999", false, ignored},
      {"layers:520", true, ignored},
      // router:
      {"router:good", false, saving([](observed& o) {
         // The fake notes the ticket even when it refuses it. That is why the "router:bad" row
         // still expects a ticket, but neither a flowPCSet entry nor a save.
         o.tickets = {"good"};
         o.flowPCSet = {false};
       })},
      {"router:bad", false, [](observed& o) { o.tickets = {"bad"}; }},
      {"router:good", true, ignored},
      // flow:
      {"flow:192.168.1.5", false, saving([](observed& o) {
         // A named source closes the router once and switches the PC flag off, while the empty one
         // below only switches the flag on.
         o.routerClosed = 1;
         o.flowHost = "192.168.1.5";
         o.flowPCSet = {false};
       })},
      {"flow:", false, saving([](observed& o) { o.flowPCSet = {true}; })},
      {"flow:10.0.0.1", false, ignored},
      {"flow:", true, ignored},
      // source:
      {"source:home", false, saving([](observed& o) { o.flowPCSet = {false}; })},
      {"source:forget", false, saving([](observed& o) { o.forgotten = 1; })},
      {"source:other", false, ignored},
      {"source:home", true, ignored},
      // ai:
      {R"(ai:{"Off":true,"Brenik":1,"Solvar":2,"Ollama":3})", false, saving([](observed& o) {
         o.ai = {true, 1, 2, 3};
         // Must follow the assignment above, since it copies the new o.ai: the link has to receive
         // the same record that was stored.
         o.handed = {o.ai};
       })},
      {ai159, false, saving([](observed& o) {
         // Solvar and Ollama are absent from the text and therefore come out as 0.
         o.ai = {true, 1, 0, 0};
         o.handed = {o.ai};
       })},
      {ai160, false, ignored},
      {"ai:[]", false, ignored},
      {R"(ai:{"Ollama":65536})", false, ignored},
      {R"(ai:{"Off":true})", true, ignored},
      // drives:
      {"drives:", false, saving([](observed& o) { o.selected = {""}; })},
      {"drives:CDZ", false, saving([](observed& o) { o.selected = {"CDZ"}; })},
      {"drives:ABCDEFGHIJKLMNOPQRSTUVWXYZ", false,
       saving([](observed& o) { o.selected = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ"}; })},
      {"drives:CA", false, ignored},
      {"drives:AAB", false, ignored},
      {"drives:c", false, ignored},
      {"drives:C:", false, ignored},
      {"drives:C", true, ignored},
      // in every mode
      {"full", false,
       [](observed& o) {
         // The toggle is only posted, not carried out, so full stays false in the expected state.
         o.posted = {{windowMessage::full, fullToggle}};
       }},
      {"full", true,
       [](observed& o) {
         o.posted = {{windowMessage::full, fullToggle}};
       }},
      {"menu", false,
       [](observed& o) {
         o.posted = {{windowMessage::menu, 0}};
       }},
      {"escape", false,
       [](observed& o) {
         o.posted = {{windowMessage::full, fullOff}};
       }},
      {"color0", false, saving([](observed& o) { o.color = 0; }),
       [](fakeHost& f) { f.d.clusterColor = 2; }},
      {"color1", false, saving([](observed& o) { o.color = 1; })},
      {"color2", true, saving([](observed& o) { o.color = 2; })},
      {"color3", false, ignored},
      {"scenes", true, saving([](observed& o) { o.instruments = false; }),
       [](fakeHost& f) { f.d.instruments = true; }},
      {"classic", true, saving([](observed& o) { o.classic = true; })},
      {"cluster", false, saving([](observed& o) { o.classic = false; }),
       [](fakeHost& f) { f.d.classic = true; }},
      {"instruments", true, saving([](observed& o) { o.instruments = true; })},
      {"verified", true,
       [](observed& o) {
         // Posted in check mode only; the next row sends the same text in normal mode and expects
         // nothing.
         o.posted = {{windowMessage::verify, 0}};
       }},
      {"verified", false, ignored},
      // window:
      {"window:status", false, [](observed& o) { o.replies = 1; }},
      {"window:status", true, ignored},
      {"window:nope", false, ignored},
      {"window:screen:2", false, ignored},  // two monitors
      {"window:screen:5", false, ignored,
       [](fakeHost& f) { f.port.list.push_back(testing::screen("DP-2", -1280, 0, 1280, 1024)); }},
      {"window:5", false, ignored},
      {"window:screen:-1", false, ignored},
      {"window:screen:", false, ignored},
      {"window:screen:1x", false, ignored},
      // nothing at all
      {"", false, ignored},
      {"FULL", false, ignored},
      {"full ", false, ignored},
      {" full", false, ignored},
      {"view", false, ignored},
      {"window", false, ignored},
      {"drives", false, ignored},
      {"unknown:1", true, ignored},
  };
  return all;
}

TEST(MessageTable, EachRuleChangesWhatItOwnsAndNothingElse) {
  for (const auto& r : rows()) {
    // Each row gets its own host, so neither recorded calls nor a written file can leak into the
    // next row.
    fakeHost f;
    f.d.check = r.check;
    r.setup(f);
    // Captured after setup and before the message; r.want then edits this copy, leaving the host
    // untouched.
    observed want = observe(f);
    r.want(want);
    onPageMessage(f.h, testing::testPage, r.message);
    // The text is cut to 80 characters because the padded messages run to about a thousand.
    EXPECT_EQ(observe(f), want) << (r.check ? "check mode: " : "") << r.message.substr(0, 80);
  }
}

TEST(MessageTable, MessagesFromAnyOtherDocumentGetNothing) {
  // Besides a missing, an empty and an unrelated source, these are near misses of the page's
  // address: no final slash, a longer path, other letter case, another scheme, another port.
  const std::optional<std::string_view> sources[] = {
      std::nullopt,
      "",
      "http://127.0.0.1:41234/Zq9x",
      "http://127.0.0.1:41234/Zq9x/index.html",
      "http://127.0.0.1:41234/ZQ9X/",
      "https://127.0.0.1:41234/Zq9x/",
      "http://127.0.0.1:41235/Zq9x/",
      "about:blank",
  };
  for (const auto& source : sources) {
    for (const auto& r : rows()) {
      fakeHost f;
      f.d.check = r.check;
      r.setup(f);
      // No change is applied to this capture, so even rows that normally store something must
      // leave the host as it was.
      observed before = observe(f);
      onPageMessage(f.h, source, r.message);
      EXPECT_EQ(observe(f), before) << source.value_or("(none)") << " " << r.message.substr(0, 40);
    }
  }
}

TEST_F(Messages, StoredValuesReachTheFileInCheckMode) {
  d.check = true;
  // The first three are common rules and must reach the file. The last two belong to normalRule,
  // which check mode skips, so FlowSphere and HiddenLayers are expected to keep false and 0.
  for (const char* m : {"color2", "classic", "instruments", "map:sphere", "layers:9"})
    onPageMessage(h, testing::testPage, m);
  auto p = readPlacement(root);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ClusterColor, 2);
  EXPECT_TRUE(p->Classic);
  EXPECT_TRUE(p->Instruments);
  EXPECT_FALSE(p->FlowSphere);
  EXPECT_EQ(p->HiddenLayers, 0);
}

// The posted window messages are handled too: in check mode only "verified" moves anything.
TEST_F(Messages, InCheckModeOnlyVerifiedActsOnTheWindow) {
  d.check = true;
  // All rows go to one host without their setups, so the effects of the whole table pile up before
  // the window is examined.
  for (const auto& r : rows()) onPageMessage(h, testing::testPage, r.message);
  // The copy is needed because handling a message may post another, which would invalidate a loop
  // running over port.posted itself.
  auto posted = port.posted;
  port.posted.clear();
  // verify is held back and sent alone below, since it is the one message that is meant to act.
  for (auto [m, argument] : posted)
    if (m != windowMessage::verify) onWindowMessage(h, m, argument);
  EXPECT_FALSE(d.full);
  EXPECT_FALSE(d.hidden);
  EXPECT_TRUE(port.menuShown.empty());
  // The streamed front() is evaluated only when the check fails, which means calls has an element
  // to show.
  EXPECT_TRUE(port.calls.empty()) << port.calls.front();
  EXPECT_TRUE(port.scripts.empty());

  port.shown = false;  // the check window is never shown
  onWindowMessage(h, windowMessage::verify, 0);
  EXPECT_TRUE(d.verified);
  // The list was cleared before the posted messages were handled, so close must be the only
  // message posted since then.
  EXPECT_EQ(port.posted, (std::vector<std::pair<windowMessage, int>>{{windowMessage::close, 0}}));
}

TEST_F(Messages, TwoAIMessagesLeaveTheSecond) {
  onPageMessage(h, testing::testPage, R"(ai:{"Brenik":1})");
  onPageMessage(h, testing::testPage, R"(ai:{"Solvar":2})");
  EXPECT_EQ(d.ai, (aiConfig{false, 0, 2, 0}));  // a fresh record each time, nothing merged
  ASSERT_EQ(record.aiHanded.size(), 2u);
  // The link, the host and the file must all end up with the second record.
  EXPECT_EQ(record.aiHanded.back(), d.ai);
  EXPECT_EQ(readPlacement(root)->AI, d.ai);
}

TEST_F(Messages, WindowStateReplyHasItsKeysInOrder) {
  onPageMessage(h, testing::testPage, "window:status");
  ASSERT_EQ(port.scripts.size(), 1u);
  // Comparing the whole text pins the key order as well as the values. Labels number the screens
  // from 1 while Active counts from 0, so "Active":0 means the screen labelled 1.
  EXPECT_EQ(port.scripts[0],
            "window.windowState({\"Screens\":[\"Экран 1 · 1920 × 1080 · основной\",\"Экран 2 · "
            "2560 × 1440\"],\"Active\":0,\"Full\":false,\"Startup\":false,\"Tray\":true,"
            "\"Locked\":false,\"Error\":\"\"})");
  windowState s;
  s.Error = "</script>&";
  EXPECT_EQ(encodeWindowState(s),
            R"({"Screens":[],"Active":0,"Full":false,"Startup":false,"Tray":false,)"
            R"("Locked":false,"Error":"\u003c/script\u003e\u0026"})");
}

// Startup needs an entry equal to this copy's command, quotes included: the same path without
// quotes counts as foreign and gives Locked.
TEST(WindowState, StartupAndLockedFollowTheEntry) {
  struct row {
    const char* name;
    std::string entry;
    bool readFails;
    bool startup, locked;
    std::string_view error;
  } rows[] = {
      {"no entry", "", false, false, false, ""},
      {"this copy's entry", testing::testCommand, false, true, false, ""},
      {"another copy's entry", "\"/home/u/other/monitor\"", false, false, true, startupLocked},
      {"unquoted path of this copy", "/opt/monitor/monitor", false, false, true, startupLocked},
      {"reading fails", "", true, false, true, startupLocked},
  };
  for (const auto& r : rows) {
    fakeHost f;
    f.startup.value = r.entry;
    // The failing row has an empty entry, which alone would not lock, so its Locked can only come
    // from the read error.
    f.startup.readFails = r.readFails;
    auto s = currentWindowState(f.h, "");
    EXPECT_EQ(s.Startup, r.startup) << r.name;
    EXPECT_EQ(s.Locked, r.locked) << r.name;
    EXPECT_EQ(s.Error, r.error) << r.name;
  }
}

// An entry that belongs to another copy must survive both "on" and "off" unchanged, and the page
// is told that the change failed.
TEST(WindowState, StartupActionsSwitchTheEntryAndReportFailure) {
  struct row {
    const char* name;
    std::string before;
    const char* action;
    std::string after;
    bool startup;
    std::string_view error;
  } rows[] = {
      {"on", "", "window:startup-on", testing::testCommand, true, ""},
      {"off", testing::testCommand, "window:startup-off", "", false, ""},
      {"on over another copy", "\"/x/monitor\"", "window:startup-on", "\"/x/monitor\"", false,
       startupChangeFailed},
      {"off over another copy", "\"/x/monitor\"", "window:startup-off", "\"/x/monitor\"", false,
       startupChangeFailed},
  };
  for (const auto& r : rows) {
    fakeHost f;
    f.startup.value = r.before;
    onPageMessage(f.h, testing::testPage, r.action);
    EXPECT_EQ(f.startup.value, r.after) << r.name;
    // Stops here if there was no reply, as the index 0 used below would then be out of range.
    ASSERT_EQ(f.port.scripts.size(), 1u) << r.name;
    // The expected reply is rebuilt from the state after the action. In the rows with a foreign
    // entry the state is also locked, yet the row's own error must be the one shown.
    auto s = currentWindowState(f.h, std::string(r.error));
    EXPECT_EQ(s.Startup, r.startup) << r.name;
    EXPECT_EQ(f.port.scripts[0], windowStateScript(s)) << r.name;
  }
}

TEST_F(Messages, ScreenActionMovesTheWindowAndReplies) {
  // Both spellings are tried, and in this order: the first moves to the second monitor, so ending
  // on DP-1 proves that the bare number was understood.
  for (const char* action : {"window:screen:1", "window:0"}) {
    port.scripts.clear();
    onPageMessage(h, testing::testPage, action);
    ASSERT_EQ(port.scripts.size(), 1u) << action;
  }
  EXPECT_EQ(d.pos.Device, "DP-1");
  EXPECT_TRUE(port.maximised);
  // Leaves DP-1 again, so the device name in memory, the one in the file and the active index in
  // the reply must all change.
  onPageMessage(h, testing::testPage, "window:screen:1");
  EXPECT_EQ(d.pos.Device, "HDMI-1");
  EXPECT_EQ(readPlacement(root)->Device, "HDMI-1");
  EXPECT_NE(port.scripts.back().find("\"Active\":1"), std::string::npos);
}

TEST_F(Messages, FullAndTrayActions) {
  onPageMessage(h, testing::testPage, "window:full");
  EXPECT_TRUE(d.full);
  ASSERT_EQ(port.scripts.size(), 1u);
  // The reply already carries the new value, because the state is read after the switch and not
  // before it.
  EXPECT_NE(port.scripts[0].find("\"Full\":true"), std::string::npos);
  onPageMessage(h, testing::testPage, "window:full");
  EXPECT_FALSE(d.full);
  onPageMessage(h, testing::testPage, "window:tray");
  EXPECT_TRUE(d.hidden);
  EXPECT_FALSE(port.shown);
  EXPECT_EQ(port.scripts.size(), 2u);  // no reply to "tray"
}

TEST_F(Messages, OpenFolderActionsCreateOwnerOnlyFoldersAndReportFailure) {
  // With the root gone, the actions have to create the folders themselves, which is what makes the
  // permission check below meaningful.
  fs::remove_all(root);
  onPageMessage(h, testing::testPage, "window:open-profile");
  onPageMessage(h, testing::testPage, "window:open-statistics");
  EXPECT_EQ(port.opened, (std::vector<fs::path>{root, root / "Statistics"}));
  for (const auto& folder : {root, root / "Statistics"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask keeps the nine permission bits only; 0700 means that group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700) << folder;
  }
  // A folder that opens is not answered at all.
  EXPECT_TRUE(port.scripts.empty());

  // The folder exists by now, so this failure comes from opening it, while the case below fails at
  // creating it.
  port.openWorks = false;
  onPageMessage(h, testing::testPage, "window:open-profile");
  EXPECT_EQ(port.scripts, std::vector<std::string>{"window.folderError?.()"});

  // A file where the folder should be: nothing is opened.
  port.openWorks = true;
  port.opened.clear();
  fs::remove_all(root / "Statistics");
  std::ofstream(root / "Statistics") << "x";
  onPageMessage(h, testing::testPage, "window:open-statistics");
  EXPECT_TRUE(port.opened.empty());
  // The count rises from 1 to 2, so the last script is a new report and not the one left from the
  // case above.
  EXPECT_EQ(port.scripts.size(), 2u);
  EXPECT_EQ(port.scripts.back(), "window.folderError?.()");
}

TEST(MessageArguments, Drives) {
  for (const char* good : {"", "C", "ACZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"})
    EXPECT_TRUE(validDrives(good)) << good;
  // The accented letter is several bytes in UTF-8, none of them within A..Z. The last text has 27
  // letters, one over the limit, and its repeated Z would fail the order test too.
  for (const char* bad : {"CA", "AAB", "a", "C ", "Ä", "ABCDEFGHIJKLMNOPQRSTUVWXYZZ"})
    EXPECT_FALSE(validDrives(bad)) << bad;
}

TEST(MessageArguments, LayersAndScreenIndex) {
  EXPECT_EQ(parseLayers("0"), 0);
  // A leading zero is allowed and does not mean octal: the result is 520.
  EXPECT_EQ(parseLayers("0520"), 520);
  EXPECT_EQ(parseLayers("1023"), 1023);
  // The refusals come from different checks: "-0", "+1" and " 1" fail at the first character,
  // "1.0" and "0x10" leave text unread, "65536" overflows 16 bits, and "1024" fits but exceeds
  // 1023.
  for (const char* bad : {"", "1024", "65536", "-0", "+1", "1.0", "0x10", " 1"})
    EXPECT_EQ(parseLayers(bad), std::nullopt) << bad;
  EXPECT_EQ(parseScreenIndex("2", 3), 2u);
  EXPECT_EQ(parseScreenIndex("3", 3), std::nullopt);
  // With no monitors even index 0 is out of range.
  EXPECT_EQ(parseScreenIndex("0", 0), std::nullopt);
  // This is 2 to the power 64, one more than a 64-bit size holds. It must be reported as overflow:
  // wrapped to 0 it would pass as a valid index.
  EXPECT_EQ(parseScreenIndex("18446744073709551616", 3), std::nullopt);
}

}  // namespace
}  // namespace monitor
