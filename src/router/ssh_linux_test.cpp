/*
 * Exercises sshConnection against a real sshd that the whole suite shares. Each test opens its own
 * connection, and the harness mode picks what the server answers, since the command sent is the
 * snapshot script in every run. Together the tests cover the host key digest, login, output and
 * exit status, early ends by sink, deadline and close, and descriptor leaks.
 */
#include "router/ssh.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

#include "router/sshd_harness.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::sshdHarness;

// The count includes "." and ".." and the descriptor opendir itself uses, so it is useful just for
// comparing two calls.
int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class sshConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new sshdHarness();
    // A non-empty reason makes SetUp skip each test.
    skip = server->start();
  }
  static void TearDownTestSuite() {
    server->stop();
    delete server;
  }
  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result. The 5 s deadline also
  // bounds whatever the test does next, until it is changed.
  std::shared_ptr<sshConnection> connected(const std::string& user, std::string& key) {
    auto c = sshConnection::create();
    EXPECT_FALSE(c->dial(server->address(), 3s));
    c->setDeadline(steadyClock::now() + 5s);
    EXPECT_FALSE(c->keyExchange(user, key));
    return c;
  }

  static std::string run(sshConnection& c, int& status) {
    std::string out;
    auto ec = c.exec(
        snapshotScript,
        [&](std::string_view chunk) {
          out.append(chunk);
          return std::error_code();
        },
        status);
    EXPECT_FALSE(ec) << ec.message();
    return out;
  }

  static inline sshdHarness* server = nullptr;
  static inline std::string skip;
};

TEST_F(sshConnectionTest, hostKeyDigestMatchesTheServersFingerprint) {
  std::string key;
  auto c = connected(testing::sshdUser, key);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(sshFingerprint(key), server->fingerprint());
}

TEST_F(sshConnectionTest, passwordLoginAndExecCollectOutputAndExitStatus) {
  // The mode "plain" makes the server print the fixture of the same name.
  server->putFixture("plain", "MONITOR-OW2\nsome output\nEND\n");
  std::string key;
  auto c = connected(testing::sshdUser, key);
  ASSERT_FALSE(c->authenticate(testing::sshdPassword));

  server->setMode("plain");
  int status = -1;
  EXPECT_EQ(run(*c, status), "MONITOR-OW2\nsome output\nEND\n");
  EXPECT_EQ(status, 0);

  // A second channel on the same connection, with the script's own failure code.
  server->setMode("exit42");
  EXPECT_EQ(run(*c, status), "");
  EXPECT_EQ(status, 42);
  EXPECT_FALSE(std::filesystem::exists(server->dir() / "unexpected"))
      << "the server saw another command";
}

TEST_F(sshConnectionTest, wrongPasswordIsRefused) {
  std::string key;
  auto c = connected(testing::sshdUser, key);
  EXPECT_TRUE(c->authenticate("not-the-password"));
}

TEST_F(sshConnectionTest, sinkErrorEndsTheRun) {
  server->putFixture("big", std::string(100000, 'x'));
  std::string key;
  auto c = connected(testing::sshdUser, key);
  ASSERT_FALSE(c->authenticate(testing::sshdPassword));
  server->setMode("big");
  int status = -1;
  size_t got = 0;
  auto ec = c->exec(
      snapshotScript,
      [&](std::string_view chunk) {
        got += chunk.size();
        // With reads of at most 16384 bytes, the sink fails by 17384 bytes at the latest, well
        // before all 100000 arrive.
        return got > 1000 ? errBadResponse : std::error_code();
      },
      status);
  EXPECT_EQ(ec, errBadResponse);
}

TEST_F(sshConnectionTest, deadlineAndCloseEndAHangingCommand) {
  std::string key;
  auto c = connected(testing::sshdUser, key);
  ASSERT_FALSE(c->authenticate(testing::sshdPassword));
  // The server sleeps 20 s without output, so ending within 3 s can't come from the command
  // finishing.
  server->setMode("hang");

  c->setDeadline(steadyClock::now() + 300ms);
  int status = -1;
  auto started = steadyClock::now();
  auto ec = c->exec(
      snapshotScript, [](std::string_view) { return std::error_code(); }, status);
  EXPECT_EQ(ec, std::errc::timed_out);
  EXPECT_LT(steadyClock::now() - started, 3s);

  // The expired deadline must go, or the second run would time out at once and not reach the
  // close.
  c->setDeadline(std::nullopt);
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    c->close();
  });
  started = steadyClock::now();
  ec = c->exec(
      snapshotScript, [](std::string_view) { return std::error_code(); }, status);
  closer.join();
  EXPECT_EQ(ec, std::errc::operation_canceled);
  EXPECT_LT(steadyClock::now() - started, 3s);
  EXPECT_TRUE(c->isClosed());
}

TEST_F(sshConnectionTest, dialFailsOnAClosedPortAndNothingLeaks) {
  // Taken with the server already up, so the harness's own descriptors count on both sides.
  int before = openDescriptors();
  {
    // The inner scope destroys the connection before the descriptors are counted again.
    auto c = sshConnection::create();
    EXPECT_TRUE(c->dial(std::string(testing::sshdIP) + ":2223", 1s));
  }
  for (int i = 0; i < 3; ++i) {
    std::string key;
    auto c = connected(testing::sshdUser, key);
    EXPECT_FALSE(c->authenticate(testing::sshdPassword));
  }
  EXPECT_EQ(openDescriptors(), before);
  // On a mismatch, lists the open descriptors to show which one remained.
  if (openDescriptors() != before)
    (void)!system(("ls -l /proc/" + std::to_string(getpid()) + "/fd").c_str());
}

}  // namespace
}  // namespace monitor
