/*
 * Checks the rules for switching the start-at-login entry against a store in memory, whose flags
 * make reading or writing fail or keep a change from sticking. The tables give each case its
 * starting value, the expected error and the value left afterwards. The store's write counter
 * shows that a refused call stopped before writing.
 */
#include "desktop/startup.h"

#include <gtest/gtest.h>

#include "desktop/fake_host_test.h"

namespace monitor {
namespace {

using testing::memoryStartup;
const std::string ours = "\"/opt/monitor/monitor\"";

TEST(Startup, CommandIsTheQuotedPath) {
  EXPECT_EQ(startupCommand("/opt/my monitor/monitor"), "\"/opt/my monitor/monitor\"");
  EXPECT_EQ(startupCommand(""), "");
}

// In the two "does not stick" rows the store reports no error, so only the read-back finds the old
// value: "" after switching on, the command after switching off. Switching off without an entry
// passes on the store's own error.
TEST(Startup, SwitchingTable) {
  struct row {
    const char* name;
    std::string before;
    bool on;
    void (*spoil)(memoryStartup&);
    std::error_code want;
    std::string after;
  } rows[] = {
      {"on", "", true, nullptr, {}, ours},
      {"on again", ours, true, nullptr, {}, ours},
      {"off", ours, false, nullptr, {}, ""},
      {"on over another copy", "\"/x/monitor\"", true, nullptr, startupErrc::differentLocation,
       "\"/x/monitor\""},
      {"off over another copy", "\"/x/monitor\"", false, nullptr, startupErrc::differentLocation,
       "\"/x/monitor\""},
      {"reading fails", "", true, [](memoryStartup& s) { s.readFails = true; },
       std::make_error_code(std::errc::permission_denied), ""},
      {"writing fails", "", true, [](memoryStartup& s) { s.writeFails = true; },
       std::make_error_code(std::errc::permission_denied), ""},
      {"write does not stick", "", true, [](memoryStartup& s) { s.sticky = true; },
       startupErrc::verification, ""},
      {"delete does not stick", ours, false, [](memoryStartup& s) { s.sticky = true; },
       startupErrc::verification, ours},
      {"off without an entry", "", false, nullptr,
       std::make_error_code(std::errc::no_such_file_or_directory), ""},
  };
  for (const auto& r : rows) {
    memoryStartup s;
    s.value = r.before;
    if (r.spoil) r.spoil(s);
    EXPECT_EQ(setStartup(s, ours, r.on), r.want) << r.name;
    s.readFails = false;
    EXPECT_EQ(s.value, r.after) << r.name;
  }
}

TEST(Startup, OursOnlyWhenReadAndHoldingTheCommand) {
  const auto denied = std::make_error_code(std::errc::permission_denied);
  EXPECT_TRUE(startupIsOurs({ours, {}}, ours));
  EXPECT_FALSE(startupIsOurs({"", {}}, ours));
  EXPECT_FALSE(startupIsOurs({"\"/x/monitor\"", {}}, ours));
  EXPECT_FALSE(startupIsOurs({ours, denied}, ours));
  // Both texts are equal here, but an empty command must never match, or a missing entry would
  // count as ours.
  EXPECT_FALSE(startupIsOurs({"", {}}, ""));
}

// The counter also catches a write that puts the same text back, which comparing values would
// miss.
TEST(Startup, AnotherCopysEntryIsNeverWritten) {
  memoryStartup s;
  s.value = "\"/x/monitor\"";
  setStartup(s, ours, true);
  setStartup(s, ours, false);
  EXPECT_EQ(s.writes, 0);
}

TEST(Startup, CommandLengthInUtf16Units) {
  // The quotes add two units: 257 letters make 259, and the terminating zero brings that to the
  // limit of 260. With 258 letters the sum is 261 and the command is refused.
  auto quoted = [](std::size_t units, const std::string& unit) {
    std::string path;
    for (std::size_t i = 0; i < units; ++i) path += unit;
    return "\"" + path + "\"";
  };
  // The Cyrillic row takes 516 bytes in UTF-8 and must still pass, so counting bytes would fail
  // it. For the emoji, 128 * 2 + 2 + 1 = 259 fits, while 129 * 2 + 2 + 1 = 261 does not.
  struct row {
    const char* name;
    std::string command;
    bool ok;
  } rows[] = {
      {"259 units and the zero", quoted(257, "a"), true},
      {"260 units and the zero", quoted(258, "a"), false},
      {"Cyrillic counts one unit each", quoted(257, "ж"), true},
      {"outside the BMP counts two", quoted(128, "😀") /* 258 units */, true},
      {"outside the BMP, one too many", quoted(129, "😀"), false},
      {"empty", "", false},
      {"not UTF-8", "\"\xff\"", false},
  };
  for (const auto& r : rows) {
    memoryStartup s;
    auto e = setStartup(s, r.command, true);
    if (r.ok) {
      EXPECT_FALSE(e) << r.name << ": " << e.message();
    } else {
      EXPECT_EQ(e, startupErrc::invalidCommand) << r.name;
      EXPECT_EQ(s.writes, 0) << r.name;
    }
  }
}

TEST(Startup, ErrorTexts) {
  // The enum converts to std::error_code through is_error_code_enum and make_error_code, so this
  // also covers the link to the category.
  EXPECT_EQ(std::error_code(startupErrc::invalidCommand).message(), "invalid command");
  EXPECT_EQ(std::error_code(startupErrc::differentLocation).message(),
            "different startup location");
  EXPECT_EQ(std::error_code(startupErrc::verification).message(), "startup verification");
}

}  // namespace
}  // namespace monitor
