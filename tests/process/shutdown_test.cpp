// The way out of `monitor no-open`: every stop signal ends the process through the same orderly
// shutdown, also while many keep-alive connections are open and requests are in flight.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/http_client.h"
#include "support/no_open.h"

namespace monitor::testing {
namespace {

using namespace std::chrono_literals;

// A sanitizer build reports through the exit status; undefined behaviour stops the process too,
// so a report cannot pass as a clean exit.
std::vector<std::string> sanitizerEnv() {
  if (std::getenv("UBSAN_OPTIONS")) return {};
  return {"UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"};
}

// Twenty connections that each had one answer and stay open; then half of them send another
// request that is not read, a quarter send half a header, and the rest stay idle.
std::vector<std::unique_ptr<testConnection>> busyConnections(const noOpenServer& server) {
  std::vector<std::unique_ptr<testConnection>> open;
  for (int i = 0; i < 20; ++i) {
    auto c = std::make_unique<testConnection>(server.port);
    EXPECT_TRUE(c->connected());
    auto reply = c->request("GET", server.prefix + "sample", server.host());
    EXPECT_TRUE(reply && reply->status == 200) << "connection " << i;
    open.push_back(std::move(c));
  }
  std::string full =
      "GET " + server.prefix + "flows HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
  for (int i = 0; i < 10; ++i) open[i]->sendRaw(full);
  for (int i = 10; i < 15; ++i) open[i]->sendRaw("GET " + server.prefix + "sample HTTP/1.1\r\nHo");
  return open;
}

TEST(Shutdown, InterruptWithTwentyKeepAliveConnectionsEndsCleanlyEveryTime) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto server = startNoOpen(MONITOR_EXE, {"-no-open"}, sanitizerEnv());
    ASSERT_NE(server.port, 0);
    auto open = busyConnections(server);
    server.process->signal(SIGINT);
    auto status = server.process->wait(15s);
    ASSERT_EQ(status, std::optional<int>(0));
  }
}

TEST(Shutdown, EveryStopSignalTakesTheOrderlyWayOut) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    auto server = startNoOpen(MONITOR_EXE, {"-no-open"}, sanitizerEnv());
    ASSERT_NE(server.port, 0);
    auto open = busyConnections(server);
    server.process->signal(sig);
    // Killed by the signal, the status would be 128 + its number.
    EXPECT_EQ(server.process->wait(15s), std::optional<int>(0));
  }
}

}  // namespace
}  // namespace monitor::testing
