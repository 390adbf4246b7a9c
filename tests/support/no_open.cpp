#include "support/no_open.h"

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

namespace monitor::testing {

using namespace std::chrono_literals;

noOpenServer startNoOpen(const std::string& program, std::vector<std::string> args,
                         const std::vector<std::string>& env) {
  noOpenServer r;
  r.process = std::make_unique<childProcess>(program, args, env);
  // Generous: a sanitizer build starts several times slower.
  auto first = r.process->readLine(20s);
  auto second = r.process->readLine(5s);
  auto third = r.process->readLine(5s);
  EXPECT_EQ(first.value_or(""), "MONITOR   /   0.30.0   /   PRIVATE BETA");
  EXPECT_EQ(third.value_or(""), "Keep this window open. Press Ctrl+C to exit.");
  std::smatch m;
  std::string line = second.value_or("");
  static const std::regex address(
      R"(^Local dashboard: http://127\.0\.0\.1:(\d+)(/[A-Za-z0-9_-]{32}/)$)");
  EXPECT_TRUE(std::regex_match(line, m, address)) << line;
  if (m.size() == 3) {
    r.port = static_cast<unsigned short>(std::stoi(m[1]));
    r.prefix = m[2];
  }
  return r;
}

}  // namespace monitor::testing
