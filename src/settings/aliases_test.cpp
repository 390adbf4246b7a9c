/*
 * Checks cleanAliases from both sides: lists that must be refused whole, and lists that must come
 * back in one exact compact form. Small helpers assemble JSON text by plain concatenation, so a
 * case can hold escapes, broken bytes or an exact length. Both tests run a table of named cases
 * through the same call and print the name on failure.
 */
#include "settings/aliases.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

std::string entry(std::string source, std::string key, std::string label, std::string extra = "") {
  // Nothing is escaped here: a backslash and t passed in become a JSON tab escape. The extra text
  // follows the label's closing quote, so it must start with its own comma.
  return R"({"Source":")" + source + R"(","Key":")" + key + R"(","Label":")" + label + "\"" +
         extra + "}";
}

std::string list(const std::string& one, std::size_t n) {
  std::string out = "[";
  // The separator precedes every element but the first, so n of 0 gives [].
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + one;
  return out + "]";
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A list padded with spaces to exactly size bytes.
std::string padded(std::size_t size) {
  std::string text = list(entry("local", "eth0", "LAN"), 1);
  // The spaces go just after the opening bracket, where JSON ignores them. The unpadded list is 47
  // bytes, so a size of 131072 inserts 131025 spaces; a size below 47 would wrap the unsigned
  // subtraction.
  text.insert(1, size - text.size(), ' ');
  return text;
}

// Length and count cases sit one step past their limit, such as 33 label characters or 257
// entries. The tab case puts a good entry first, to show that it is dropped with the bad one.
TEST(CleanAliases, DropsTheWholeListOnAnyBadEntry) {
  const std::string good = entry("local", "eth0", "LAN");
  struct testCase {
    const char* name;
    std::string text;
  };
  const testCase cases[] = {
      {"257 entries", list(good, 257)},
      {"33-character label", list(entry("local", "eth0", repeat("ж", 33)), 1)},
      {"tab inside the label", "[" + good + "," + entry("local", "wan", "a\\tb") + "]"},
      {"tab in the key", list(entry("local", "e\\tth0", "LAN"), 1)},
      {"131,073 bytes", padded(131073)},
      {"invalid UTF-8", list(entry("local", "eth0", "\xC3\x28"), 1)},
      {"invalid UTF-8 outside strings", good + "\xFF"},
      {"null", "null"},
      {"object", good},
      {"not JSON", "[{"},
      {"empty source", list(entry("", "eth0", "LAN"), 1)},
      {"129-byte source", list(entry(repeat("s", 129), "eth0", "LAN"), 1)},
      {"empty key without mark", list(entry("local", "", "LAN"), 1)},
      {"mark and hidden", list(entry("local", "5", "LAN", R"(,"Mark":true,"Hidden":true)"), 1)},
      {"73-character key", list(entry("local", repeat("я", 73), "LAN"), 1)},
      {"empty label, not hidden", list(entry("local", "eth0", "   "), 1)},
      {"C1 control in source", list(entry("loc\u0085al", "eth0", "LAN"), 1)},
      {"DEL in label", list(entry("local", "eth0",
                                  "a\x7f"
                                  "b"),
                            1)},
      {"null entry", "[null]"},
      {"wrong type", list(entry("local", "eth0", "LAN", R"(,"Mark":"true")"), 1)},
  };
  for (const auto& c : cases) {
    auto r = cleanAliases(c.text);
    EXPECT_FALSE(r.ok) << c.name;
    // A refusal must also leave no partial text behind.
    EXPECT_EQ(r.text, "") << c.name;
  }
}

// The limits themselves must pass: 128 source bytes, 72 key characters, 32 label characters. The
// trimmed label ends in a tab yet is accepted, because trimming runs before the control character
// check.
TEST(CleanAliases, KeepsAValidListReencoded) {
  struct testCase {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::string good = entry("local", "eth0", "LAN");
  const testCase cases[] = {
      {"empty", " [ ] ", "[]"},
      {"trimmed label, unknown key dropped, false flags left out",
       R"([{"source":"router:10.0.0.1","Key":"ether1","Label":" \u00a0Дом\t ","Mark":false,"X":1}])",
       R"([{"Source":"router:10.0.0.1","Key":"ether1","Label":"Дом"}])"},
      {"mark with empty key", list(entry("local", "", "Без метки", R"(,"Mark":true)"), 1),
       R"([{"Source":"local","Key":"","Label":"Без метки","Mark":true}])"},
      {"hidden without label", list(entry("local", "wg0", "", R"(,"Hidden":true)"), 1),
       R"([{"Source":"local","Key":"wg0","Label":"","Hidden":true}])"},
      {"32 characters and 72-character key",
       list(entry(repeat("s", 128), repeat("я", 72), repeat("ж", 32)), 1),
       "[" + entry(repeat("s", 128), repeat("я", 72), repeat("ж", 32)) + "]"},
      {"256 entries", list(good, 256), list(good, 256)},
      {"131,072 bytes", padded(131072), list(good, 1)},
      {"markup escaped", list(entry("local", "<b>", "a&b"), 1),
       R"([{"Source":"local","Key":"\u003cb\u003e","Label":"a\u0026b"}])"},
  };
  for (const auto& c : cases) {
    auto r = cleanAliases(c.text);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.text, c.want) << c.name;
  }
}

}  // namespace
}  // namespace monitor
