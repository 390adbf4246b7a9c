/*
 * Deals drive letters from a book of volumes sorted by letter, and keeps that book as JSON text.
 * The free functions work on a book passed in, while driveLetters holds one behind a lock together
 * with the file it is saved to. load replaces the book, give updates it and writes the file when
 * needed, and find only reads. Saved text comes back through decodeLetters, which takes a book
 * whole or not at all.
 */
#include "disks/letters.h"

#include <algorithm>
#include <set>

#include "core/json.h"
#include "core/json_read.h"
#include "settings/file_replace.h"
#include "settings/settings_path.h"

namespace monitor {

namespace {

// The pointer leads into the book, so it holds only until entries are next added, sorted or
// erased.
letterEntry* entryOf(letterBook& book, std::string_view volume) {
  for (auto& e : book) {
    if (e.volume == volume) return &e;
  }
  return nullptr;
}

// Letters of absent volumes count as taken, since their entries stay in the book until they
// expire. With D and F held this gives E; with all 23 held it gives 0.
char freeLetter(const letterBook& book) {
  for (char c = 'D'; c <= 'Z'; ++c) {
    if (std::none_of(book.begin(), book.end(), [c](const letterEntry& e) { return e.letter == c; }))
      return c;
  }
  return 0;
}

// A field that must be there and of its type.
template <class T>
bool required(const json::document& obj, std::string_view key, T& out) {
  const json::document* v = json::member(obj, key);
  return v && json::read(*v, out);
}

}  // namespace

std::vector<char> giveLetters(letterBook& book, const std::vector<std::string>& present,
                              std::int64_t nowMs, bool* changed) {
  const letterBook before = book;
  const std::set<std::string_view> here(present.begin(), present.end());
  // Gone long enough: the letter is free again. A clock set back keeps the reservation.
  std::erase_if(book, [&](const letterEntry& e) {
    // A volume that is back in this call is kept even when its 30 days have run out, as long as no
    // earlier call dropped it.
    return e.gone != 0 && !here.count(e.volume) && nowMs - e.gone >= letterReserveMillis;
  });
  for (auto& e : book) {
    if (!here.count(e.volume)) {
      // Only the first call that misses the volume sets the time. Setting it again at each call
      // would keep the reservation from ever running out.
      if (e.gone == 0) e.gone = nowMs;
    } else {
      e.gone = 0;
    }
  }
  std::vector<char> letters;
  for (const auto& volume : present) {
    if (auto* known = entryOf(book, volume)) {
      letters.push_back(known->letter);
      continue;
    }
    // An empty or overlong key gets 0 and no entry, because decodeLetters would refuse the whole
    // book over it.
    const char letter = volume.empty() || volume.size() > maxVolumeKey ? 0 : freeLetter(book);
    if (letter) {
      // Entered at once, so the next new volume sees the letter as taken and a key repeated in
      // present gets the same letter.
      book.push_back({letter, volume, 0});
      std::sort(book.begin(), book.end(),
                [](const letterEntry& a, const letterEntry& b) { return a.letter < b.letter; });
    }
    // A 0 is pushed too, which keeps the result in step with present, index by index.
    letters.push_back(letter);
  }
  if (changed) *changed = book != before;
  return letters;
}

std::vector<char> findLetters(const letterBook& book, const std::vector<std::string>& present) {
  std::vector<char> letters;
  for (const auto& volume : present) {
    auto it = std::find_if(book.begin(), book.end(),
                           [&](const letterEntry& e) { return e.volume == volume; });
    letters.push_back(it == book.end() ? 0 : it->letter);
  }
  return letters;
}

std::string encodeLetters(const letterBook& book) {
  json::writer w;
  w.beginObject();
  w.key("Letters").beginArray();
  for (const auto& e : book) {
    w.beginObject();
    w.field("Letter", std::string(1, e.letter));
    w.field("Volume", e.volume);
    w.field("Gone", e.gone);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

std::optional<letterBook> decodeLetters(std::string_view text) {
  if (text.size() > maxLettersFile) return std::nullopt;
  auto doc = json::parse(text, 4);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* list = json::member(*doc, "Letters");
  if (!list || !list->is_array()) return std::nullopt;
  letterBook book;
  std::set<char> letters;
  std::set<std::string> volumes;
  for (const auto& item : *list) {
    letterEntry e;
    std::string letter;
    if (!item.is_object() || !required(item, "Letter", letter) ||
        !required(item, "Volume", e.volume) || !required(item, "Gone", e.gone)) {
      return std::nullopt;
    }
    // The size test comes first, so letter[0] is read only when there is exactly one character. A
    // failed insert means a repeated letter or volume.
    if (letter.size() != 1 || letter[0] < 'D' || letter[0] > 'Z' || e.volume.empty() ||
        e.volume.size() > maxVolumeKey || e.gone < 0 || !letters.insert(letter[0]).second ||
        !volumes.insert(e.volume).second) {
      return std::nullopt;
    }
    e.letter = letter[0];
    book.push_back(std::move(e));
  }
  std::sort(book.begin(), book.end(),
            [](const letterEntry& a, const letterEntry& b) { return a.letter < b.letter; });
  return book;
}

void driveLetters::load(const std::optional<std::string>& text,
                        std::optional<std::filesystem::path> file) {
  std::lock_guard lock(mutex_);
  book_.clear();
  if (text) {
    // Text that does not decode leaves the book empty, and dealing starts again at D.
    if (auto book = decodeLetters(*text)) book_ = std::move(*book);
  }
  file_ = std::move(file);
  unsaved_ = false;
}

std::vector<char> driveLetters::give(const std::vector<std::string>& present, std::int64_t nowMs) {
  // Taken before mutex_ and held through the write, so an older book cannot be written over a
  // newer one by a second give. find needs only mutex_ and so does not wait for the file.
  std::lock_guard saving(saving_);
  std::vector<char> letters;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    bool changed = false;
    letters = giveLetters(book_, present, nowMs, &changed);
    if (!file_ || !(changed || unsaved_)) return letters;
    // Encoded while mutex_ is held, so the write below works on a fixed copy.
    text = encodeLetters(book_);
  }
  auto temp = *file_;
  temp += ".tmp";
  // A failed save is tried again at the next give; the letters hold in memory meanwhile.
  const bool saved =
      !makePrivateDirs(file_->parent_path()) && !replaceFile(*file_, temp, text, 0600);
  std::lock_guard lock(mutex_);
  unsaved_ = !saved;
  return letters;
}

std::vector<char> driveLetters::find(const std::vector<std::string>& present) const {
  std::lock_guard lock(mutex_);
  return findLetters(book_, present);
}

}  // namespace monitor
