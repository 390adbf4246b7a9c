#include "core/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json_read.h"

namespace monitor::json {
namespace {

std::string number(double v) {
  std::string s;
  appendNumber(s, v);
  return s;
}

TEST(JsonWriter, NumbersArePlainDecimalsBetweenTheExponentEdges) {
  struct {
    double in;
    const char* out;
  } cases[] = {// Typical readings: byte counts, row counts, small shares.
               {3e9, "3000000000"},
               {100000, "100000"},
               {0.0001, "0.0001"},
               {50.0, "50"},
               {-0.0, "0"},
               {0.1, "0.1"},
               {-2.5, "-2.5"},
               {123456.789, "123456.789"},
               {100 * 2.0 / 3.0, "66.66666666666667"},
               {1.0 / 3, "0.3333333333333333"},
               {1.5e15, "1500000000000000"},
               {std::pow(2.0, 53) + 2, "9007199254740994"},
               // The upper edge: below 1e21 plain, from 1e21 on in exponent form.
               {999999999999999900000.0, "999999999999999900000"},
               {-999999999999999900000.0, "-999999999999999900000"},
               {1e21, "1e+21"},
               {-1e21, "-1e+21"},
               {1.5e300, "1.5e+300"},
               // The lower edge: from 1e-6 on plain, below it in exponent form.
               {1e-6, "0.000001"},
               {-1.25e-6, "-0.00000125"},
               {9.99e-7, "9.99e-07"},
               {1e-7, "1e-07"},
               {9.313225746154785e-10, "9.313225746154785e-10"},
               {5e-324, "5e-324"},
               {std::numeric_limits<double>::quiet_NaN(), "null"},
               {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) EXPECT_EQ(number(c.in), c.out) << c.in;
  // Every finite output reads back to the same double.
  for (double v : {0.1, 1e21, 5e-324, 123456.789, 2.5e-7, 1e-6, 3e9, 1.7976931348623157e308,
                   999999999999999900000.0, 0.000123456789012345})
    EXPECT_EQ(std::strtod(number(v).c_str(), nullptr), v) << number(v);
}

TEST(JsonWriter, StringsEscapeMarkupControlsAndBadUtf8) {
  struct {
    std::string in;
    const char* out;
  } cases[] = {{"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
               {"q\"\\", R"("q\"\\")"},
               {"\n\r\t\x01", R"("\n\r\t\u0001")"},
               {"Привет", "\"Привет\""},
               {"\xff", R"("\ufffd")"},
               {"\xe2\x80\xa8", R"("\u2028")"},
               {"\xc3", R"("\ufffd")"},
               {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}};
  for (const auto& c : cases) {
    std::string s;
    appendString(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

TEST(JsonWriter, KeepsKeyOrderAndNestsCompactlyOrIndented) {
  writer w;
  w.beginObject().field("b", 1).key("a").beginArray().value(true).null().endArray();
  w.field("o", std::optional<double>()).key("e").beginObject().endObject().endObject();
  EXPECT_EQ(w.str(), R"({"b":1,"a":[true,null],"o":null,"e":{}})");

  writer p(2);
  p.beginObject().field("x", "y").key("n").beginArray().value(1).value(2).endArray();
  p.key("e").beginArray().endArray().endObject();
  EXPECT_EQ(p.str(), "{\n  \"x\": \"y\",\n  \"n\": [\n    1,\n    2\n  ],\n  \"e\": []\n}");
}

TEST(JsonRead, WrongTypesAndFractionsRefuse) {
  auto d = parse(R"({"i": 1.0, "u": 70000, "s": 5, "b": true, "n": null, "Key": 3})");
  ASSERT_TRUE(d);
  int i = 0;
  EXPECT_FALSE(readField(*d, "i", i));
  std::uint16_t small = 0;
  EXPECT_FALSE(readField(*d, "u", small));
  std::string s;
  EXPECT_FALSE(readField(*d, "s", s));
  bool b = false;
  EXPECT_TRUE(readField(*d, "b", b));
  EXPECT_TRUE(b);
  int untouched = 7;
  EXPECT_TRUE(readField(*d, "n", untouched));
  EXPECT_TRUE(readField(*d, "absent", untouched));
  EXPECT_EQ(untouched, 7);
  int k = 0;
  EXPECT_TRUE(readField(*d, "key", k, /*caseless=*/true));
  EXPECT_EQ(k, 3);
  EXPECT_FALSE(parse("{} {}"));
  EXPECT_FALSE(parse("{"));
}

TEST(JsonRead, NestingDepthCountsBracketsOutsideStrings) {
  struct {
    const char* text;
    std::size_t depth;
  } cases[] = {{"3", 0},
               {"[]", 1},
               {"[[1],[2]]", 2},
               {R"({"a":[{}]})", 3},
               {R"({"a":"[[[{{{"})", 1},
               {R"(["\"[[[", "\\", [0]])", 2},
               {"]]]]", 0}};
  for (const auto& c : cases) EXPECT_EQ(nestingDepth(c.text), c.depth) << c.text;

  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(32), 32));
  EXPECT_FALSE(parse(nested(33), 32));
  EXPECT_FALSE(parse("[[]", 32)) << "within the depth but still not JSON";
}

}  // namespace
}  // namespace monitor::json
