#pragma once
// A whole file's text for a test's assertion; "" when it cannot be read.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace monitor::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace monitor::testing
