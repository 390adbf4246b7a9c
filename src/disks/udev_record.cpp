/*
 * Answers three questions from the text of one udev record: how the model reads, what key names
 * the volume, and whether the device belongs to a given ZFS pool. Each answer looks its properties
 * up afresh, so nothing is kept between calls. Model names are decoded and trimmed, while keys and
 * labels are used raw.
 */
#include "disks/udev_record.h"

#include <optional>

#include "core/udev_property.h"

namespace monitor {

namespace {

std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::string trimmedBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string decodeUdevEscapes(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    // Both hex digits must be there: in "Bad\x2" the backslash is at index 3 of 6 characters, so
    // this test fails and the next branch rejects the text.
    if (c == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
      auto hi = hexDigit(encoded[i + 2]), lo = hexDigit(encoded[i + 3]);
      if (!hi || !lo) return "";
      c = static_cast<char>(*hi * 16 + *lo);
      i += 3;
    } else if (c == '\\') {
      return "";
    }
    // Tested after decoding, so raw and escaped control characters are both refused. The cast
    // keeps UTF-8 bytes from reading as negative where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
    out += c;
  }
  return out;
}

std::string udevModel(std::string_view record) {
  if (auto enc = udevProperty(record, "ID_MODEL_ENC")) {
    auto name = trimmedBlanks(decodeUdevEscapes(*enc));
    if (!name.empty()) return name;
  }
  if (auto plain = udevProperty(record, "ID_MODEL")) {
    std::string name(*plain);
    for (auto& c : name)
      if (c == '_') c = ' ';
    return trimmedBlanks(name);
  }
  return "";
}

std::string udevVolumeKey(std::string_view record) {
  // Values are taken as udev wrote them; a key never needs to read well.
  auto usable = [](std::optional<std::string_view> v) {
    // An unusable value does not end the search; the next property gets its turn.
    return v && !v->empty() && v->size() <= 256;
  };
  if (auto uuid = udevProperty(record, "ID_FS_UUID"); usable(uuid))
    return "uuid:" + std::string(*uuid);
  if (auto part = udevProperty(record, "ID_PART_ENTRY_UUID"); usable(part)) {
    return "part:" + std::string(*part);
  }
  if (auto serial = udevProperty(record, "ID_SERIAL"); usable(serial)) {
    std::string key = "id:" + std::string(*serial);
    if (auto n = udevProperty(record, "ID_PART_ENTRY_NUMBER"); usable(n))
      key += "-part" + std::string(*n);
    return key;
  }
  return "";
}

bool zfsPoolMember(std::string_view record, std::string_view pool) {
  // A missing property equals no text, so a record without a label matches no pool.
  return !pool.empty() && udevProperty(record, "ID_FS_TYPE") == "zfs_member" &&
         udevProperty(record, "ID_FS_LABEL") == pool;
}

}  // namespace monitor
