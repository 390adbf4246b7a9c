/*
 * Runs a program with its output on a pipe and reads that pipe under deadlines. The constructor
 * spawns the child and keeps the read end; readLine cuts lines from pending_, and readAll goes
 * through it, so text buffered by one call is there for the next. Once wait has reaped the child
 * and stored status_, neither signal nor the destructor touches the pid, which the system may have
 * given to another process.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace monitor::testing {

childProcess::childProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  int fds[2];
  // Close-on-exec keeps both ends out of other children; one holding the write end would delay the
  // end of output. The copy made on descriptor 1 does not inherit the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> argvStore{program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // Names are compared with their "=", so "PATH=" replaces "PATH=/bin" but leaves "PATHEXT=x"
    // alone.
    for (const auto& mine : env)
      if (entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1))
        replaced = true;
    if (!replaced) envStore.push_back(entry);
  }
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    pid_ = -1;
  // The parent's write end must close as well, or reading would never reach the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
}

childProcess::~childProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> childProcess::readLine(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    // A last piece without a line feed stays in pending_, where readAll picks it up.
    if (eof_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the deadline check above.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0)
      eof_ = true;
    else
      pending_.append(buf, static_cast<size_t>(n));
  }
}

std::string childProcess::readAll(std::chrono::milliseconds limit) {
  std::string all;
  auto until = std::chrono::steady_clock::now() + limit;
  while (auto line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
             until - std::chrono::steady_clock::now())))
    all += *line + "\n";
  all += pending_;
  pending_.clear();
  return all;
}

void childProcess::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> childProcess::wait(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGTERM, signal 15, gives 143.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace monitor::testing
