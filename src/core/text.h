#pragma once
// UTF-8 and Unicode white space, shared by every rule that checks or trims outside text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace monitor {

// Length of the valid UTF-8 sequence that starts at s[i] (overlong forms and surrogates are
// invalid), or 0 when there is none.
std::size_t utf8Length(std::string_view s, std::size_t i);
// The code point at s[i] and its length; an invalid sequence reads as U+FFFD of one byte.
std::pair<char32_t, std::size_t> nextCodePoint(std::string_view s, std::size_t i);
// The code points of s; nullopt when s is not valid UTF-8.
std::optional<std::vector<char32_t>> codePoints(std::string_view s);
void appendUtf8(std::string& out, char32_t c);
// The characters Unicode calls white space.
bool isUnicodeSpace(char32_t c);
// C0 and C1 control characters and DEL.
bool isControl(char32_t c);
// s without Unicode white space at either end; s must be valid UTF-8.
std::string trimUnicodeSpace(std::string_view s);

}  // namespace monitor
