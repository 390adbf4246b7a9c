#include "router/router_module.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "router/login.h"
#include "router/routeros_fake_test.h"
#include "router/wizard.h"

namespace monitor {
namespace {

// A router side that records what reaches it.
struct recordingSide : routerPort {
  std::vector<std::string> calls;
  // loadedRouter has no such text of its own, so seeing it proves that the question was forwarded.
  // savedRouter is const and leaves no entry in calls.
  std::string stored = "sealed-by-side";

  asio::awaitable<httpAnswer> routerRequest(const httpRequest&, contextPtr) override {
    calls.push_back("router");
    co_return httpAnswer::json(R"({"Ticket":"t","Error":""})");
  }
  asio::awaitable<httpAnswer> wizardRequest(const httpRequest&, contextPtr) override {
    calls.push_back("check");
    co_return httpAnswer::json("{}");
  }
  asio::awaitable<std::optional<edgeView>> directView(contextPtr) override {
    calls.push_back("view");
    edgeView v;
    v.Source = "router";
    co_return v;
  }
  bool useRouter(const std::string& ticket) override {
    calls.push_back("use " + ticket);
    return true;
  }
  void closeDirect() override { calls.push_back("close"); }
  std::string savedRouter() const override { return stored; }
  void restoreRouter(const std::string& text) override { calls.push_back("restore " + text); }
};

// Origin matches Host, which lets the request through the gate. The order of the headers matters:
// a later test replaces the second one to be refused. The check route is tested with the same
// request.
httpRequest loginPost(std::string body) {
  httpRequest req;
  req.method = "POST";
  req.route = "router";
  req.headers = {{"Host", "127.0.0.1:9"},
                 {"Origin", "http://127.0.0.1:9"},
                 {"Content-Type", "application/json"}};
  req.body = std::move(body);
  return req;
}

struct loadedRouterTest : ::testing::Test {
  asio::io_context io;
  // Counts attempts over all routers made in one test, not per router.
  int opens = 0;
  std::shared_ptr<recordingSide> side = std::make_shared<recordingSide>();
  std::string failure;  // when set, the side cannot be made, for this reason

  // The lambda reads failure and side when the attempt happens, not when the router is built. It
  // holds a plain pointer to the fixture, so the router must not outlive the test.
  std::shared_ptr<loadedRouter> router() {
    return std::make_shared<loadedRouter>([this] {
      ++opens;
      loadedRouter::opened out;
      if (failure.empty())
        out.router = side;
      else
        out.error = failure;
      return out;
    });
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    return fake::await(io, std::move(a));
  }
};

// Until a route or a stored access needs the router side, nothing makes it, and every answer
// is what a router side with nothing would give; from then on everything goes to it.
TEST_F(loadedRouterTest, MakesTheSideOnlyWhenARouterIsNeeded) {
  auto r = router();
  EXPECT_FALSE(run(r->directView(context::background())).has_value());
  EXPECT_EQ(r->savedRouter(), "");
  EXPECT_FALSE(r->useRouter("0123"));
  r->closeDirect();
  // An empty text is no stored access, so it must not cause an attempt.
  r->restoreRouter("");
  EXPECT_EQ(opens, 0);
  EXPECT_TRUE(side->calls.empty());

  // A non-empty text makes the side and is handed straight to it, which is why "restore stored" is
  // the first call logged.
  r->restoreRouter("stored");
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(r->savedRouter(), "sealed-by-side");
  EXPECT_TRUE(r->useRouter("0123"));
  ASSERT_TRUE(run(r->directView(context::background())));
  auto login = loginPost("{}");
  EXPECT_EQ(run(r->routerRequest(login, context::background())).body,
            "{\"Ticket\":\"t\",\"Error\":\"\"}\n");
  run(r->wizardRequest(login, context::background()));
  r->closeDirect();
  // Once the side exists, even an empty text goes to it, logged as "restore " with nothing after
  // the space.
  r->restoreRouter("");
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(side->calls, (std::vector<std::string>{"restore stored", "use 0123", "view", "router",
                                                   "check", "close", "restore "}));

  // A route is a need too.
  auto fresh = router();
  // A new router has not tried yet, so its first route raises the count from 1 to 2.
  run(fresh->wizardRequest(login, context::background()));
  EXPECT_EQ(opens, 2);
}

// Without its module the routes answer as for a router that does not answer, a stored access is
// kept for the settings and shown as such, and the reason is told once.
TEST_F(loadedRouterTest, WithoutItsModule) {
  failure = "monitor-router.so not found in /opt/x";
  auto r = router();
  ::testing::internal::CaptureStderr();
  // The attempt fails here, so the text stays in loadedRouter itself instead of going to a side.
  r->restoreRouter("confirm:stored");
  EXPECT_EQ(r->savedRouter(), "confirm:stored") << "the settings keep the stored access";
  auto view = run(r->directView(context::background()));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Source, "router");
  EXPECT_EQ(view->Error, std::string(routerText::noRoute) + std::string(wizardText::openWizard));
  EXPECT_FALSE(r->useRouter("0123"));

  // The oversized bodies are valid JSON and exceed their limits by the characters around the
  // filler, 15 for the login and 9 for the check, so size alone is the reason for the 400. An
  // unserved login still answers 200, with the failure in its Error field.
  struct {
    std::string name;
    httpRequest req;
    bool check;
    unsigned status;
    std::string body;
  } cases[] = {
      {"a login", loginPost(R"({"IP":"192.168.88.1","Password":"pw-1"})"), false, 200,
       R"({"Ticket":"","Error":"Нет связи с роутером. Проверь IP, порт и доступ с этого ПК."})"},
      {"an OpenWrt login", loginPost(R"({"Protocol":"openwrt","Password":"pw-2"})"), false, 200,
       R"({"Ticket":"","Error":"OpenWrt не отвечает. Проверь адрес и порт SSH."})"},
      {"a body over the login's limit",
       loginPost(R"({"Password":")" + std::string(routerBodyLimit, 'p') + R"("})"), false, 400,
       "Invalid input"},
      {"a check over its limit",
       loginPost(R"({"IP":")" + std::string(checkBodyLimit, '1') + R"("})"), true, 400,
       "Invalid input"},
      {"not an object", loginPost(R"(["pw-3"])"), false, 400, "Invalid input"},
  };
  // The handlers wipe the body through a const reference, so the requests must be modifiable
  // objects; hence the non-const reference.
  for (auto& c : cases) {
    auto answer = run(c.check ? r->wizardRequest(c.req, context::background())
                              : r->routerRequest(c.req, context::background()));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.body + "\n") << c.name;
    // This holds for refused bodies too: wiping comes after the size check and parsing, whatever
    // their result.
    EXPECT_EQ(c.req.body, "") << c.name << ": the body, which may hold a password, is wiped";
  }
  auto foreign = loginPost("{}");
  // The second header is Origin. It no longer matches Host, and the gate refuses before the body
  // is looked at.
  foreign.headers[1].second = "http://evil.example";
  EXPECT_EQ(run(r->routerRequest(foreign, context::background())).status, 403u);

  // With no side to ask, closing clears the kept text, so the view goes from an error message back
  // to nothing.
  r->closeDirect();
  EXPECT_EQ(r->savedRouter(), "");
  EXPECT_FALSE(run(r->directView(context::background())).has_value());
  // The failed attempt is remembered through all the routes above and is not repeated, so the
  // reason is printed a single time.
  EXPECT_EQ(opens, 1) << "tried once";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), failure + "\n");
}

}  // namespace
}  // namespace monitor
