/*
 * Looks up one code point in a TrueType font by walking from the table directory to the cmap table
 * and on to a Windows Unicode subtable of format 4 or 12. Numbers are read through one
 * bounds-checked reader, whose nullopt is passed up; false instead means that the map was read and
 * has no glyph for the code point.
 */
#include "support/sfnt.h"

#include <cstdint>

namespace monitor::testing {

namespace {

// Big-endian reads that answer nullopt past the end instead of reading beyond it.
struct bytes {
  std::string_view s;
  std::optional<std::uint32_t> be(std::size_t at, int width) const {
    // Testing at against the size first keeps the subtraction from wrapping around.
    if (at > s.size() || s.size() - at < static_cast<std::size_t>(width)) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
  }
  std::optional<std::uint32_t> u16(std::size_t at) const { return be(at, 2); }
  std::optional<std::uint32_t> u32(std::size_t at) const { return be(at, 4); }
};

std::optional<bool> format4(const bytes& b, std::size_t at, char32_t cp) {
  auto segX2 = b.u16(at + 6);
  if (!segX2 || cp > 0xFFFF) return segX2 ? std::optional<bool>(false) : std::nullopt;
  // Four parallel arrays of segX2 bytes follow a 14-byte header, with two padding bytes after the
  // first. For at 0 and segX2 8 they start at 14, 24, 32 and 40.
  const std::size_t ends = at + 14, starts = ends + *segX2 + 2, deltas = starts + *segX2,
                    ranges = deltas + *segX2;
  for (std::size_t i = 0; i < *segX2; i += 2) {
    auto end = b.u16(ends + i), start = b.u16(starts + i), delta = b.u16(deltas + i),
         range = b.u16(ranges + i);
    if (!end || !start || !delta || !range) return std::nullopt;
    // Segments are sorted by end code, so the first that reaches cp is the only one that can hold
    // it; a start above cp means a gap.
    if (cp > *end) continue;
    if (cp < *start) return false;
    // The sum wraps at 16 bits: 0x41 with delta 0xFFC2 gives glyph 3. Glyph 0 stands for a missing
    // character.
    if (*range == 0) return ((cp + *delta) & 0xFFFF) != 0;
    // The range value is a byte offset counted from its own place in the array, hence ranges + i.
    auto glyph = b.u16(ranges + i + *range + 2 * (cp - *start));
    if (!glyph) return std::nullopt;
    return *glyph != 0 && ((*glyph + *delta) & 0xFFFF) != 0;
  }
  return false;
}

std::optional<bool> format12(const bytes& b, std::size_t at, char32_t cp) {
  auto groups = b.u32(at + 12);
  if (!groups) return std::nullopt;
  for (std::uint32_t g = 0; g < *groups; ++g) {
    auto start = b.u32(at + 16 + 12 * g), end = b.u32(at + 20 + 12 * g);
    if (!start || !end) return std::nullopt;
    if (cp >= *start && cp <= *end) return true;
  }
  return false;
}

}  // namespace

std::optional<bool> fontMaps(std::string_view font, char32_t codePoint) {
  const bytes b{font};
  if (b.u32(0) != 0x00010000u) return std::nullopt;
  auto tables = b.u16(4);
  if (!tables) return std::nullopt;
  std::optional<std::uint32_t> cmap;
  for (std::uint32_t t = 0; t < *tables && !cmap; ++t)
    if (font.substr(12 + 16 * t, 4) == "cmap") cmap = b.u32(12 + 16 * t + 8);
  if (!cmap) return std::nullopt;
  auto subtables = b.u16(*cmap + 2);
  if (!subtables) return std::nullopt;
  for (std::uint32_t i = 0; i < *subtables; ++i) {
    const std::size_t record = *cmap + 4 + 8 * i;
    auto platform = b.u16(record), encoding = b.u16(record + 2), offset = b.u32(record + 4);
    if (!platform || !encoding || !offset) return std::nullopt;
    if (*platform != 3 || (*encoding != 1 && *encoding != 10)) continue;  // Windows Unicode
    // Subtable offsets count from the start of the cmap table, not of the font.
    const std::size_t at = *cmap + *offset;
    auto format = b.u16(at);
    if (format == 4u) return format4(b, at, codePoint);
    if (format == 12u) return format12(b, at, codePoint);
  }
  return std::nullopt;
}

}  // namespace monitor::testing
