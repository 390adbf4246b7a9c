#pragma once
// Just enough of the TrueType (sfnt) layout to tell whether a served font is whole: its
// character map, looked up through the Windows Unicode subtables.
#include <optional>
#include <string_view>

namespace monitor::testing {

// Whether the font maps the code point to a glyph; nullopt when the bytes are not a TrueType
// font with a Unicode character map.
std::optional<bool> fontMaps(std::string_view font, char32_t codePoint);

}  // namespace monitor::testing
