#pragma once
// Everything a test folder holds, for checks that a secret was never written in the clear.
#include <filesystem>
#include <string>

namespace monitor::testing {

// The bytes of every regular file below root, one after another.
std::string folderBytes(const std::filesystem::path& root);

}  // namespace monitor::testing
