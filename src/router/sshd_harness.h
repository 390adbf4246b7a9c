#pragma once
// Test harness: a real OpenSSH sshd on a private address inside a network namespace this test
// process creates. sshd runs in its own mount namespace where a test account with a password
// is bound over /etc/passwd and /etc/shadow, and its ForceCommand checks that the command
// received is exactly the snapshot script before it prints a chosen fixture (or exits with a
// chosen status, or runs the real script).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "router/openwrt.h"

namespace monitor::testing {

namespace fs = std::filesystem;

inline constexpr const char* sshdIP = "10.77.0.1";
inline constexpr const char* sshdPort = "2222";
// A second private address in the namespace, for the Wi-Fi access point beside the gateway.
inline constexpr const char* peerIP = "10.77.0.2";
inline constexpr const char* sshdUser = "owuser";
inline constexpr const char* sshdPassword = "ow-secret-9";
// openssl passwd -6 -salt monitorsalt ow-secret-9
inline constexpr const char* sshdHash =
    "$6$monitorsalt$HARffYjc4Hf3rpRX035iyIrdKPhQKTY6K3sMO6MmFeHUhetR73VlgUNBb53jNRR."
    "eqDaH1xafouOSBY8czDRa.";

// Whether each "Connection from A port P" line of an sshd log has its closing line for port P.
inline bool everyConnectionEnded(const std::string& log) {
  std::set<std::string> open;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();  // sshd ends its log lines with CR LF
    auto at = line.find(" port ");
    if (at == std::string::npos) continue;
    std::string port = line.substr(at + 6, line.find(' ', at + 6) - (at + 6));
    if (line.starts_with("Connection from "))
      open.insert(port);
    else if (line.starts_with("Connection closed by ") ||
             line.starts_with("Connection reset by ") || line.starts_with("Disconnected from "))
      open.erase(port);
  }
  return open.empty();
}

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const fs::path& p, std::string_view text, fs::perms mode = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, mode);
}

// Runs argv and waits; the exit status, or -1.
inline int runCommand(std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class sshdHarness {
 public:
  // Empty when everything is up; otherwise why the tests have to be skipped.
  std::string start() {
    originalNet_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (originalNet_ < 0 || unshare(CLONE_NEWNET) != 0) return "no network namespace (needs root)";
    inNamespace_ = true;
    if (runCommand({"ip", "link", "set", "lo", "up"}) != 0 ||
        runCommand({"ip", "addr", "add", std::string(sshdIP) + "/32", "dev", "lo"}) != 0 ||
        runCommand({"ip", "addr", "add", std::string(peerIP) + "/32", "dev", "lo"}) != 0)
      return "cannot configure the namespace's loopback";
    char tmpl[] = "/tmp/owsshd-XXXXXX";
    if (!mkdtemp(tmpl)) return "no temporary folder";
    dir_ = tmpl;
    fs::permissions(dir_, fs::perms(0755));
    if (runCommand(
            {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "host").string()}) != 0)
      return "ssh-keygen failed";
    fs::create_directories("/run/sshd");
    writeText(dir_ / "passwd",
              readText("/etc/passwd") + sshdUser + ":x:4242:4242::" + dir_.string() + ":/bin/sh\n");
    writeText(dir_ / "shadow",
              readText("/etc/shadow") + sshdUser + ":" + sshdHash + ":19000:0:99999:7:::\n",
              fs::perms(0600));
    writeText(dir_ / "group", readText("/etc/group") + sshdUser + ":x:4242:\n");
    writeText(dir_ / "expected", snapshotScript);
    setMode("exit41");
    writeText(dir_ / "force.sh",
              "#!/bin/sh\n"
              "D=" +
                  dir_.string() +
                  "\n"
                  "printf '%s' \"$SSH_ORIGINAL_COMMAND\" | cmp -s - \"$D/expected\" || "
                  "{ echo unexpected >\"$D/unexpected\"; exit 99; }\n"
                  "mode=$(cat \"$D/mode\")\n"
                  "case \"$mode\" in\n"
                  "  exit*) exit \"${mode#exit}\" ;;\n"
                  "  hang) exec sleep 20 ;;\n"
                  "  slow) sleep 1; cat \"$D/normal\" ;;\n"
                  "  real) PATH=\"$D/bin:$PATH\" exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\" ;;\n"
                  "  *) cat \"$D/$mode\" ;;\n"
                  "esac\n",
              fs::perms(0755));
    writeText(dir_ / "sshd_config",
              "ListenAddress " + std::string(sshdIP) + ":" + sshdPort +
                  "\n"
                  "HostKey " +
                  (dir_ / "host").string() +
                  "\n"
                  "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                  "PubkeyAuthentication no\nAuthorizedKeysFile none\nPermitRootLogin no\n"
                  "UseDNS no\nPidFile none\nLogLevel DEBUG1\nMaxStartups 200\nMaxAuthTries 6\n"
                  "ForceCommand " +
                  (dir_ / "force.sh").string() + "\n");
    pid_ = fork();
    if (pid_ == 0) {
      // sshd must not outlive a test process that dies, nor hold its output open.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        _exit(120);
      for (auto name : {"passwd", "shadow", "group"}) {
        auto target = std::string("/etc/") + name;
        if (mount((dir_ / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
          _exit(121);
      }
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", (dir_ / "sshd_config").c_str(), "-E",
            (dir_ / "sshd.log").c_str(), static_cast<char*>(nullptr));
      _exit(122);
    }
    if (pid_ < 0) return "fork failed";
    for (int i = 0; i < 100; ++i) {
      auto c = sshConnection::create();
      if (c && !c->dial(address(), std::chrono::milliseconds(200))) {
        c.reset();
        // That dial closes before sshd logs it: tests read the log from a quiet start.
        return readinessLogged() ? "" : "sshd did not log its readiness dial";
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "sshd exited with " + std::to_string(status) + ": " + readText(dir_ / "sshd.log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "sshd did not listen";
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
      dir_.clear();
    }
    if (inNamespace_) setns(originalNet_, CLONE_NEWNET);
    inNamespace_ = false;
    if (originalNet_ >= 0) ::close(originalNet_);
    originalNet_ = -1;
  }

  std::string address() const { return std::string(sshdIP) + ":" + sshdPort; }
  const fs::path& dir() const { return dir_; }
  std::string log() const { return readText(dir_ / "sshd.log"); }
  // Waits (bounded) until every connection sshd accepted has logged its end, so that what the
  // log gains afterwards comes from what the test does next; the log's size then.
  std::optional<std::size_t> settledLog(
      std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return logWhen([](const std::string& text) { return everyConnectionEnded(text); }, limit);
  }
  // What the ForceCommand does next: "exitN", "real", or the name of a fixture file.
  void setMode(const std::string& mode) { writeText(dir_ / "mode", mode); }
  void putFixture(const std::string& name, std::string_view text) { writeText(dir_ / name, text); }
  std::string fingerprint() const {
    // "256 SHA256:... comment (ED25519)" from the public key file.
    auto cmd = "ssh-keygen -l -E sha256 -f " + (dir_ / "host.pub").string();
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, f)) out += buf;
      pclose(f);
    }
    std::istringstream words(out);
    std::string bits, fp;
    words >> bits >> fp;
    return fp;
  }

 private:
  // The log's size once it satisfies `done`; nullopt when it did not within the limit.
  template <class Done>
  std::optional<std::size_t> logWhen(Done done, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string text = log();
      if (done(text)) return text.size();
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Whether the readiness dial, the only connection so far, logged its start and its end.
  bool readinessLogged() const {
    return logWhen(
               [](const std::string& text) {
                 return text.find("Connection from ") != std::string::npos &&
                        everyConnectionEnded(text);
               },
               std::chrono::seconds(5))
        .has_value();
  }

  int originalNet_ = -1;
  bool inNamespace_ = false;
  fs::path dir_;
  pid_t pid_ = -1;
};

}  // namespace monitor::testing
