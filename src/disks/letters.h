#pragma once
// Drive letters that stay with their volume. Each file system is known by a stable key (its UUID,
// else its device's stable id). "/" is always C:; any other volume keeps the letter it was first
// given, and a new one takes the first letter from D to Z that no volume holds. A volume that has
// gone keeps its letter reserved for 30 days, so a stored selection never follows a letter to
// another file system.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

struct letterEntry {
  char letter = 0;        // 'D' … 'Z'
  std::string volume;     // the volume's key
  std::int64_t gone = 0;  // Unix ms since when the volume is absent; 0 while it is present
  bool operator==(const letterEntry&) const = default;
};

// In ascending letters; each letter and each volume at most once.
using letterBook = std::vector<letterEntry>;

inline constexpr std::int64_t letterReserveMillis = 30LL * 24 * 60 * 60 * 1000;
inline constexpr std::size_t maxVolumeKey = 512;
inline constexpr std::size_t maxLettersFile = 1u << 16;

// The letters of the volumes present now (keys in the order new ones are to be served; the root is
// not among them), 0 for one that finds no free letter. book is brought up to date: returning
// volumes are present again, new ones are entered, missing ones are gone from now on, and those
// gone for 30 days are dropped. True in changed when the book differs from before.
std::vector<char> giveLetters(letterBook& book, const std::vector<std::string>& present,
                              std::int64_t nowMs, bool* changed = nullptr);
// The letters the book holds for these volumes, without changing it; 0 for an unknown one.
std::vector<char> findLetters(const letterBook& book, const std::vector<std::string>& present);

std::string encodeLetters(const letterBook& book);
// nullopt for anything but a well-formed book: a JSON object whose "Letters" lists entries with a
// "Letter" D to Z, a non-empty "Volume" of at most 512 bytes and a "Gone" time, none repeated.
std::optional<letterBook> decodeLetters(std::string_view text);

// The program's book, shared by the refresher (which gives letters and saves the book) and the
// rate task (which only looks them up and never waits on the file).
class driveLetters {
 public:
  // The saved text (ignored unless it decodes) and where the book is saved; without a file it
  // lives in memory only.
  void load(const std::optional<std::string>& text, std::optional<std::filesystem::path> file);
  // giveLetters on the book; saves it when it changed or an earlier save failed.
  std::vector<char> give(const std::vector<std::string>& present, std::int64_t nowMs);
  std::vector<char> find(const std::vector<std::string>& present) const;

 private:
  std::mutex saving_;  // one give at a time, the file written outside the book's lock
  mutable std::mutex mutex_;
  letterBook book_;
  std::optional<std::filesystem::path> file_;
  bool unsaved_ = false;
};

}  // namespace monitor
