#pragma once
// Starts a program as a child with its standard output piped to the test, reads lines with a
// time limit, sends signals and waits for the exit with a limit. Used by the process-level tests.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace monitor::testing {

class childProcess {
 public:
  // env entries "NAME=value" are added to (or replace in) the test's own environment.
  childProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  ~childProcess();
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output, without its line feed; nullopt on time-out or end.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);
  // Everything until the output ends (or the limit passes).
  std::string readAll(std::chrono::milliseconds limit);
  void signal(int sig);
  // The exit status (or 128 + signal), nullopt when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  bool eof_ = false;
  std::optional<int> status_;
};

}  // namespace monitor::testing
