#pragma once
// Replacing a file whole: the new text goes to a temporary file beside it, reaches the disk, and
// then takes the old file's name, so a reader (or a crash) sees the old file or the new one.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace monitor {

// Writes text to temp (created with mode, truncated if it exists), flushes it to the disk and
// renames it over target.
std::error_code replaceFile(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view text, unsigned mode);

}  // namespace monitor
