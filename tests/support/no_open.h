#pragma once
// Starts `monitor no-open` and reads its three banner lines: the port and the secret prefix.
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace monitor::testing {

struct noOpenServer {
  std::unique_ptr<childProcess> process;
  unsigned short port = 0;
  std::string prefix;
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// Adds a gtest failure when the banner is missing or malformed; port stays 0 then.
noOpenServer startNoOpen(const std::string& program, std::vector<std::string> args = {"-no-open"},
                         const std::vector<std::string>& env = {});

}  // namespace monitor::testing
