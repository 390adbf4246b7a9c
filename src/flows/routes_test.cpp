/*
 * Checks the exact text of the replies, field order included, since the expected strings are
 * compared whole. The route test runs a real event loop on a second thread with a fake reader and
 * a fake name lookup, and asks twice to see names appear only once they are known. The gateways
 * test calls the JSON builder directly.
 */
#include "flows/routes.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "flows/flows.h"
#include "flows/naming.h"

namespace monitor {
namespace {

namespace asio = boost::asio;

// The flows route: the reader's record, the names known so far, the exact encoding.
TEST(FlowsRoute, readsAnnotatesAndEncodes) {
  asio::io_context io;
  flowState flows;  // goes before the loop it serves, after the runner has joined
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::atomic<int> asked{0};
  flows.names.configure(io.get_executor(),
                        [&](contextPtr, std::string, resolverCache::lookupDone done) {
                          ++asked;
                          // Answers at once with a fully qualified name; the view later shows it
                          // without the final dot and with the port of the address, as
                          // edge.example.net:443.
                          done(std::vector<std::string>{"edge.example.net."});
                        });
  flows.names.enable(true);
  flows.pc = []() -> asio::awaitable<edgeView> {
    edgeView v;
    v.Links.push_back({"firefox", "203.0.113.8:443", "", 2, 0, 0});
    v.Total = 2;
    co_return v;
  };
  flows.FlowPC = true;
  auto route = flowsRoute(flows);
  auto get = [&] {
    return asio::co_spawn(io, route(httpRequest{}, context::background()), asio::use_future).get();
  };
  // The first answer has no Names field: the route starts the lookup but doesn't wait for it.
  httpAnswer first = get();
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.contentType, "application/json");
  EXPECT_EQ(first.body, R"({"ConfirmIP":"","ConfirmPort":"","Source":"","Error":"",)"
                        R"("Links":[{"From":"firefox","To":"203.0.113.8:443","Via":"","N":2,)"
                        R"("Down":0,"Up":0}],"Total":2})"
                        "\n");
  // Waits up to 500 times 2 ms, about a second, for the lookup to finish, and stops early when
  // none is running.
  for (int i = 0; i < 500 && flows.names.running() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  httpAnswer second = get();
  EXPECT_NE(second.body.find(R"("Names":{"203.0.113.8:443":"edge.example.net:443"})"),
            std::string::npos)
      << second.body;
  // Still one lookup after two requests, so the second answer took the name from the cache.
  EXPECT_EQ(asked.load(), 1);

  // Without the guard run() returns once its work is done, which lets the join finish.
  work.reset();
  runner.join();
}

TEST(GatewaysJSON, nullListsWhenNothingIsFound) {
  EXPECT_EQ(gatewaysJSON({}, {}, false, "", ""),
            R"({"Gateways":null,"MikroTik":null,"Remembered":false,"Source":"","Recent":""})");
  EXPECT_EQ(gatewaysJSON({"192.168.88.1", "10.0.0.1"}, {"192.168.88.1"}, true, "192.168.1.2:80",
                         "192.168.1.2:80"),
            R"({"Gateways":["192.168.88.1","10.0.0.1"],"MikroTik":["192.168.88.1"],)"
            R"("Remembered":true,"Source":"192.168.1.2:80","Recent":"192.168.1.2:80"})");
}

}  // namespace
}  // namespace monitor
