#include "disks/letters.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

constexpr std::int64_t day = 24LL * 60 * 60 * 1000;
constexpr std::int64_t t0 = 1'700'000'000'000;

std::string lettersOf(letterBook& book, const std::vector<std::string>& present, std::int64_t now) {
  std::string out;
  for (char c : giveLetters(book, present, now)) out += c ? c : '-';
  return out;
}

// One book through a machine's life: each step mounts a set of volumes (in mount-point order)
// and expects their letters.
TEST(DriveLetters, StayWithTheirVolume) {
  letterBook book;
  const struct {
    const char* name;
    std::vector<std::string> present;
    std::int64_t at;
    const char* letters;
  } steps[] = {
      {"first start: in order", {"uuid:home", "uuid:srv", "uuid:data"}, t0, "DEF"},
      {"mount order changes", {"uuid:data", "uuid:home", "uuid:srv"}, t0 + 1000, "FDE"},
      {"a new volume sorting first takes a new letter",
       {"uuid:aaa", "uuid:data", "uuid:home", "uuid:srv"},
       t0 + 2000,
       "GFDE"},
      {"srv removed: the others keep theirs",
       {"uuid:aaa", "uuid:data", "uuid:home"},
       t0 + 3000,
       "GFD"},
      {"E stays reserved for srv",
       {"uuid:aaa", "uuid:data", "uuid:home", "uuid:new"},
       t0 + 4000,
       "GFDH"},
      {"srv returns within 30 days", {"uuid:srv", "uuid:data"}, t0 + 29 * day, "EF"},
      {"home and aaa gone 30 days: their letters are free",
       {"uuid:srv", "uuid:other"},
       t0 + 29 * day + 30 * day,
       "ED"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(lettersOf(book, s.present, s.at), s.letters);
  }
  // data, gone a day, keeps F; new was dropped with the others and is served afresh.
  EXPECT_EQ(lettersOf(book, {"uuid:data", "uuid:new"}, t0 + 60 * day), "FG");
}

TEST(DriveLetters, ChangesOnlyWhenSomethingMovesAndRunsOutAtZ) {
  letterBook book;
  bool changed = false;
  giveLetters(book, {"a", "b"}, t0, &changed);
  EXPECT_TRUE(changed);
  giveLetters(book, {"b", "a"}, t0 + 15'000, &changed);
  EXPECT_FALSE(changed);  // present again and again: nothing to save
  giveLetters(book, {"a"}, t0 + 30'000, &changed);
  EXPECT_TRUE(changed);
  giveLetters(book, {"a"}, t0 + 45'000, &changed);
  EXPECT_FALSE(changed);  // still gone since the first time it was missed
  EXPECT_EQ(book[1].gone, t0 + 30'000);

  // A clock set back never frees a reserved letter.
  EXPECT_EQ(lettersOf(book, {"a", "c"}, t0 - 100 * day), "DF");

  letterBook full;
  std::vector<std::string> many;
  for (int i = 0; i < 24; ++i) many.push_back("v" + std::to_string(i));
  EXPECT_EQ(lettersOf(full, many, t0), "DEFGHIJKLMNOPQRSTUVWXYZ-");
  EXPECT_EQ(lettersOf(full, {"", std::string(maxVolumeKey + 1, 'x')}, t0), "--");
  EXPECT_EQ(findLetters(full, {"v1", "unknown", "v22"}), (std::vector<char>{'E', 0, 'Z'}));
}

TEST(DriveLetters, FileRoundTripAndRefusals) {
  letterBook book;
  giveLetters(book, {"uuid:1", "id:ata-X-part2"}, t0);
  giveLetters(book, {"id:ata-X-part2"}, t0 + 5);
  EXPECT_EQ(decodeLetters(encodeLetters(book)), book);
  EXPECT_EQ(decodeLetters(R"({"Letters":[]})"), letterBook{});
  EXPECT_EQ(decodeLetters(R"({"Letters":[{"Letter":"E","Volume":"b","Gone":0},)"
                          R"({"Letter":"D","Volume":"a","Gone":7}]})"),
            (letterBook{{'D', "a", 7}, {'E', "b", 0}}));
  for (
      const char* bad : {
          "",
          "[]",
          R"({"Letters":{}})",
          R"({"Letters":[{"Letter":"C","Volume":"a","Gone":0}]})",
          R"({"Letters":[{"Letter":"d","Volume":"a","Gone":0}]})",
          R"({"Letters":[{"Letter":"DE","Volume":"a","Gone":0}]})",
          R"({"Letters":[{"Letter":"D","Volume":"","Gone":0}]})",
          R"({"Letters":[{"Letter":"D","Volume":"a","Gone":-1}]})",
          R"({"Letters":[{"Letter":"D","Volume":"a","Gone":1.5}]})",
          R"({"Letters":[{"Letter":"D","Volume":"a"}]})",
          R"({"Letters":[{"Letter":"D","Volume":"a","Gone":0},{"Letter":"D","Volume":"b","Gone":0}]})",
          R"({"Letters":[{"Letter":"D","Volume":"a","Gone":0},{"Letter":"E","Volume":"a","Gone":0}]})",
      }) {
    EXPECT_EQ(decodeLetters(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(decodeLetters(R"({"Letters":[{"Letter":"D","Volume":")" +
                          std::string(maxVolumeKey + 1, 'x') + R"(","Gone":0}]})"),
            std::nullopt);
}

// The book is saved owner-only beside window.json when it changes, and a new program reading the
// file deals the same letters.
TEST(DriveLetters, SavedByRenameAndReadBack) {
  testing::scratchFolder folder{"letters"};
  const auto file = folder.path() / "settings" / "letters.json";
  driveLetters letters;
  letters.load(std::nullopt, file);
  EXPECT_EQ(letters.give({"uuid:a", "uuid:b"}, t0), (std::vector<char>{'D', 'E'}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  const auto written = st.st_ino;  // a save renames a new file over it

  EXPECT_EQ(letters.give({"uuid:b", "uuid:a"}, t0 + 15'000), (std::vector<char>{'E', 'D'}));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, written);  // unchanged: not written again
  EXPECT_EQ(letters.find({"uuid:b", "uuid:c"}), (std::vector<char>{'E', 0}));

  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  driveLetters again;
  again.load(text, file);
  EXPECT_EQ(again.give({"uuid:new", "uuid:b"}, t0 + 20'000), (std::vector<char>{'F', 'E'}));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, written);  // a new volume and a gone one: saved

  driveLetters damaged;
  damaged.load(std::string("{not json"), std::nullopt);
  EXPECT_EQ(damaged.give({"uuid:b"}, t0), (std::vector<char>{'D'}));
}

}  // namespace
}  // namespace monitor
