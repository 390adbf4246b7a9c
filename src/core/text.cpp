/*
 * Checks, decodes and encodes UTF-8 and classifies code points. utf8Length is the one validator;
 * the decoding functions call it first and hand its length to decodeValid, which checks nothing
 * itself. Trimming decodes the whole string, drops white space at both ends and encodes the rest
 * again.
 */
#include "core/text.h"

namespace monitor {

namespace {
// n must come from utf8Length for the same i. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
// 0xE9.
char32_t decodeValid(std::string_view s, std::size_t i, std::size_t n) {
  auto c = static_cast<unsigned char>(s[i]);
  if (n == 1) return c;
  char32_t code = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k)
    code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return code;
}
}  // namespace

// i must be below s.size(), since the first byte is read unchecked.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, so two-byte sequences need no range check later.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  char32_t code = decodeValid(s, i, n);
  // E0 80 80 decodes to 0, which is overlong, and ED A0 80 to the surrogate 0xD800; both pass the
  // byte checks above.
  if ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (n == 4 && (code < 0x10000 || code > 0x10FFFF)))
    return 0;
  return n;
}

std::pair<char32_t, std::size_t> nextCodePoint(std::string_view s, std::size_t i) {
  std::size_t n = utf8Length(s, i);
  // A length of 1 lets a caller's loop advance and try again at the next byte.
  if (n == 0) return {0xFFFD, 1};
  return {decodeValid(s, i, n), n};
}

std::optional<std::vector<char32_t>> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8Length(s, i);
    if (n == 0) return std::nullopt;
    out.push_back(decodeValid(s, i, n));
    i += n;
  }
  return out;
}

// c is not checked for surrogates or an upper limit. Example: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isControl(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string trimUnicodeSpace(std::string_view s) {
  auto cps = codePoints(s);
  if (!cps) return std::string(s);
  // last never drops below first, so text of nothing but white space becomes empty.
  std::size_t first = 0, last = cps->size();
  while (first < last && isUnicodeSpace((*cps)[first])) ++first;
  while (last > first && isUnicodeSpace((*cps)[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) appendUtf8(out, (*cps)[i]);
  return out;
}

}  // namespace monitor
