/*
 * Drives directRouter through its handlers and its view, covering the gate, staging, adoption,
 * sealing and reconnecting. The wizardTest fixture has one io_context, a scratch key folder and a
 * router whose tickets live 200 ms; fake::await runs a coroutine to its end, and runFor lets
 * timers and spawned work advance. wizardSSH repeats whole cycles against a real sshd, and the
 * wizardTLS tests use fake routers in a private network; both skip when that setup is unavailable.
 * A restart is imitated by giving a second directRouter the text saved by the first.
 */
#include "router/wizard.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/codec.h"
#include "core/json_read.h"
#include "router/openwrt.h"
#include "router/protect.h"
#include "router/routeros_fake_test.h"
#include "router/sha256.h"
#include "router/sshd_harness.h"
#include "support/folder_bytes.h"
#include "support/scratch_folder.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* host = "127.0.0.1:5123";

// Builds a request that passes the gate. The header order matters: tests change Content-Type at
// index 1 and Origin at index 2, and remove Origin with pop_back.
httpRequest post(std::string route, std::string body) {
  httpRequest r;
  r.method = "POST";
  r.route = std::move(route);
  r.headers = {{"Host", host},
               {"Content-Type", "application/json"},
               {"Origin", std::string("http://") + host}};
  r.body = std::move(body);
  return r;
}

// A failed login also answers with status 200 and carries its reason in Error, so this helper
// serves both outcomes. A body that does not parse gives an empty document.
json::document replyOf(const httpAnswer& a) {
  EXPECT_EQ(a.status, 200u) << a.body;
  EXPECT_EQ(a.contentType, "application/json");
  EXPECT_TRUE(a.body.ends_with("\n"));
  auto doc = json::parse(a.body);
  return doc ? *doc : json::document();
}

// A settings folder of its own, for the stored access's key.
struct settingsFolder {
  testing::scratchFolder folder{"owwizard"};
  // Declared after folder because it refers into it, and members are built in declaration order.
  const fs::path& base = folder.path();
  std::string everything() const { return testing::folderBytes(base); }
};

// The order of members matters. d is built last, from io, folder and flows, and is released first,
// while the flows it refers to still exists.
struct wizardTest : ::testing::Test {
  asio::io_context io;
  settingsFolder folder;
  flowState flows;
  std::shared_ptr<directRouter> d = router();

  // Every call gives a fresh router over the same key folder, which is how a restart looks to the
  // stored access. The short stage life keeps the expiry tests quick.
  std::shared_ptr<directRouter> router() {
    return std::make_shared<directRouter>(io.get_executor(), flows, folder.base, 200ms);
  }

  httpAnswer route(bool check, httpRequest req) {
    return fake::await(io, check ? d->wizardRequest(req, context::background())
                                 : d->routerRequest(req, context::background()));
  }
  std::optional<edgeView> view() { return fake::await(io, d->directView(context::background())); }
  // A session without a connection is enough where a test looks only at ownership and isClosed.
  std::shared_ptr<routerSession> session() {
    return std::make_shared<routerSession>(io.get_executor());
  }
  void runFor(std::chrono::milliseconds t) {
    // An io_context that ran out of work stays stopped, and run_for would return at once without
    // this restart.
    io.restart();
    io.run_for(t);
  }
};

TEST_F(wizardTest, gateRefusesForeignRequests) {
  const std::string body = R"({"IP":"192.168.88.1","Port":"8729"})";
  // Each of the four requests differs from an accepted one in a single point. A charset parameter
  // after the media type is already enough for a refusal.
  auto charset = post("router", body);
  charset.headers[1].second = "application/json; charset=utf-8";
  auto foreign = post("router", body);
  foreign.headers[2].second = "http://evil.example";
  auto noOrigin = post("router", body);
  noOrigin.headers.pop_back();
  auto get = post("router", body);
  get.method = "GET";
  for (bool check : {false, true})
    for (auto& r : {charset, foreign, noOrigin, get}) {
      auto a = route(check, r);
      EXPECT_EQ(a.status, 403u);
      EXPECT_EQ(a.body, "Forbidden\n");
    }

  // Oversized, truncated, wrongly typed and non-object bodies all end in the same 400. The last
  // body is well formed, but it names User, which the pre-check refuses because it decodes
  // strictly.
  struct {
    bool check;
    std::string body;
  } invalid[] = {
      {false, std::string(8193, ' ')},
      {true, std::string(1025, ' ')},
      {false, "{"},
      {false, R"({"Remember":"yes"})"},
      {false, "[]"},
      {true, R"({"IP":"192.168.88.1","User":"admin"})"},
  };
  for (auto& c : invalid) {
    auto a = route(c.check, post(c.check ? "router-check" : "router", c.body));
    EXPECT_EQ(a.status, 400u) << c.body.substr(0, 30);
    EXPECT_EQ(a.body, "Invalid input\n");
  }

  // A body the server stopped reading at the route's limit is refused the same way, after the
  // gate's own checks.
  for (bool check : {false, true}) {
    auto cut = post(check ? "router-check" : "router", "");
    // The flag alone must cause the refusal, so the body is left empty, well under either limit.
    cut.bodyTooLarge = true;
    auto a = route(check, cut);
    EXPECT_EQ(a.status, 400u);
    EXPECT_EQ(a.body, "Invalid input\n");
    // Now the request is wrong in two ways. The answer turns into 403 because routerGate runs
    // before the body is looked at.
    cut.headers[1].second = "text/plain";
    EXPECT_EQ(route(check, cut).status, 403u);
  }

  // router ignores a key outside the record and answers with the login's own message.
  auto ignored = replyOf(route(false, post("router", R"({"User":"admin","Extra":1})")));
  EXPECT_EQ(ignored["Ticket"], "");
  EXPECT_EQ(ignored["Error"], "Проверь логин и пароль.");
  // These 8002 bytes, nearly all spaces, still fit the limit of this route. The answer therefore
  // comes from the login checks, with no ticket.
  auto padded = replyOf(route(false, post("router", std::string(8000, ' ') + "{}")));
  EXPECT_EQ(padded["Ticket"], "");
}

TEST_F(wizardTest, openWrtPreCheckAnswersPinAndError) {
  auto a =
      route(true, post("router-check", R"({"IP":"8.8.8.8","Port":"22","Protocol":"openwrt"})"));
  EXPECT_EQ(a.body,
            "{\"Pin\":\"\",\"Error\":\"Укажи локальный IPv4 и порт SSH от 1 до 65535.\"}\n");
  auto other = route(true, post("router-check", R"({"IP":"8.8.8.8","Port":"8729"})"));
  EXPECT_TRUE(other.body.starts_with(R"({"State":"input","Error":")")) << other.body;
  EXPECT_NE(other.body.find(R"("LocalIP":)"), std::string::npos);
}

TEST_F(wizardTest, ticketsAreOneTimeAndExpire) {
  auto first = session();
  auto ticket = d->stageRouter(first);
  ASSERT_EQ(ticket.size(), 32u);
  EXPECT_EQ(ticket.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto second = session();
  auto ticket2 = d->stageRouter(second);
  EXPECT_NE(ticket2, ticket);
  EXPECT_TRUE(first->isClosed()) << "a newer login closes the staged one";
  // Staging the second login overwrote the ticket as well as the session, so the first ticket
  // matches nothing now.
  EXPECT_FALSE(d->useRouter(ticket));
  EXPECT_FALSE(d->useRouter(""));
  // Set beforehand so that the adoption has a private source to replace. It then remains visible
  // as the recent one.
  flows.setNetworkSource("192.168.1.20");
  EXPECT_TRUE(d->useRouter(ticket2));
  EXPECT_EQ(flows.currentSource(), "") << "the adopted router replaces the private source";
  EXPECT_EQ(flows.recentSource(), "192.168.1.20");
  EXPECT_FALSE(d->useRouter(ticket2)) << "a ticket works once";
  EXPECT_EQ(d->current(), second);
  EXPECT_FALSE(second->isClosed());

  auto late = session();
  auto ticket3 = d->stageRouter(late);
  // Twice the 200 ms stage life, so the expiry handler has run by the end. It closes the staged
  // session and leaves the current one alone.
  runFor(400ms);
  EXPECT_TRUE(late->isClosed());
  EXPECT_FALSE(d->staged());
  EXPECT_FALSE(d->useRouter(ticket3));
  EXPECT_EQ(d->current(), second);

  // The timer of an adopted router leaves it alone.
  auto kept = session();
  auto ticket4 = d->stageRouter(kept);
  EXPECT_TRUE(d->useRouter(ticket4));
  EXPECT_TRUE(second->isClosed()) << "the adopted router replaced the previous one";
  // The timer of the fourth login still fires after its adoption, but staged_ no longer holds that
  // session, so nothing is closed.
  runFor(400ms);
  EXPECT_FALSE(kept->isClosed());
}

TEST_F(wizardTest, adoptionReplacesTheStoredAccessAndForgettingClearsAll) {
  d->restoreRouter("earlier-stored-text");
  EXPECT_EQ(d->savedRouter(), "earlier-stored-text");
  auto once = session();
  // This session has no protectedText, so adopting it writes an empty text over the earlier one.
  EXPECT_TRUE(d->useRouter(d->stageRouter(once)));
  EXPECT_EQ(d->savedRouter(), "") << "a login that was not remembered forgets the stored one";

  auto remembered = session();
  remembered->protectedText = "new-stored-text";
  EXPECT_TRUE(d->useRouter(d->stageRouter(remembered)));
  EXPECT_EQ(d->savedRouter(), "new-stored-text");
  EXPECT_TRUE(once->isClosed());

  // Leaves one session current and another staged, so that closeDirect has both to close.
  auto staged = session();
  d->stageRouter(staged);
  d->closeDirect();
  EXPECT_TRUE(remembered->isClosed());
  EXPECT_TRUE(staged->isClosed());
  EXPECT_EQ(d->savedRouter(), "");
  EXPECT_FALSE(view()) << "nothing direct is left";
}

TEST_F(wizardTest, confirmableStoredLoginAsksBeforeAnyTraffic) {
  // Gateway and access point get different addresses, so the test can tell which of them is
  // offered for confirmation.
  routerLogin l;
  l.WiFi = wifiLogin{"192.168.1.2", "8728", "ap", "ap-pw"};
  l.IP = "192.168.1.1";
  l.Port = "22";
  l.User = "root";
  l.Password = "pw";
  // Has the shape of an SSH fingerprint: 32 bytes of SHA-256 take 43 characters in base64 without
  // padding.
  l.Pin = "SHA256:" + std::string(43, 'x');
  l.Remember = true;
  l.Protocol = "openwrt";
  // Assembled by hand, as prepareSave would do after a login, because no device is behind this
  // test.
  auto text = std::string(confirmPrefix) + protectRouter(folder.base, l).text;
  d->restoreRouter(text);
  auto v = view();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Source, "router");
  EXPECT_EQ(v->Error, "Подтверди вход по API");
  EXPECT_EQ(v->ConfirmIP, "192.168.1.2") << "the access point is what sends in clear";
  EXPECT_EQ(v->ConfirmPort, "8728");
  EXPECT_FALSE(d->current());
  EXPECT_EQ(d->savedRouter(), text);

  // A resume must name the stored address and give consent again.
  auto refuse = [&](std::string body) {
    auto a = route(false, post("router", body));
    EXPECT_EQ(a.status, 400u) << body;
    EXPECT_EQ(a.body, "Invalid profile\n");
  };
  // The first body gives no consent, the second names the wrong port and the third the wrong
  // address. Each is refused after the stored text has been opened and before a connection is
  // tried.
  refuse(R"({"IP":"192.168.1.2","Port":"8728","ResumeLocal":true})");
  refuse(R"({"IP":"192.168.1.2","Port":"8729","ResumeLocal":true,"AllowUnencrypted":true})");
  refuse(R"({"IP":"192.168.1.3","Port":"8728","ResumeLocal":true,"AllowUnencrypted":true})");

  // The prefix decides which message a broken text gets. With it, readManualLogin fails and the
  // profile message stands alone; without it, unprotectRouter fails and the hint to open the
  // wizard is added.
  d->restoreRouter("confirm:not-a-sealed-text");
  EXPECT_EQ(view()->Error, "Windows не смогла открыть профиль. Подключи роутер заново.");
  d->restoreRouter("garbage");
  EXPECT_EQ(view()->Error,
            "Windows не смогла открыть сохранённые данные. Открой мастер подключения.");
  auto plain = protectRouter(folder.base, l).text;  // an access point login needs the prefix
  d->restoreRouter(plain);
  EXPECT_EQ(view()->Error,
            "Windows не смогла открыть сохранённые данные. Открой мастер подключения.");
  // directView clears only its pending flag and sets a message, so stored_ survives the failure
  // and is still there to be saved.
  EXPECT_EQ(d->savedRouter(), plain) << "a failed reconnect keeps the stored access";
}

TEST(prepareSave, storedKindsFollowTheLogin) {
  settingsFolder folder;
  asio::io_context io;
  // For a plain API login prepareSave looks only at the flags, so this session needs no
  // connection.
  routerSession plainAPI(io.get_executor());
  routerLogin api;
  api.Protocol = "api";
  api.SaveLocal = true;
  api.AllowUnencrypted = true;
  api.Password = "pw";
  // An error_code converts to false on success, so ASSERT_FALSE here means that the login was
  // sealed.
  ASSERT_FALSE(prepareSave(plainAPI, api, folder.base));
  ASSERT_TRUE(plainAPI.protectedText.starts_with("confirm:"));
  auto opened = readManualLogin(folder.base, plainAPI.protectedText);
  ASSERT_FALSE(opened.error);
  EXPECT_FALSE(opened.login.AllowUnencrypted) << "consent is asked again";

  // For a plain API login, Remember and SaveLocal exclude each other. Remember stands for access
  // that reconnects without asking, which a login sent in clear does not get.
  auto remembered = api;
  remembered.Remember = true;
  EXPECT_EQ(prepareSave(plainAPI, remembered, folder.base), errBadResponse);

  routerLogin ssl;
  ssl.Remember = true;
  EXPECT_EQ(prepareSave(plainAPI, ssl, folder.base), errBadResponse)
      << "no TLS connection behind it";

  routerSession gateway(io.get_executor());
  // Kept as a typed pointer beside the session, so that the access point can be added further
  // down.
  auto ow = std::make_shared<openWrtState>();
  gateway.ow = ow;
  routerLogin openwrt;
  openwrt.Protocol = "openwrt";
  openwrt.Remember = true;
  openwrt.Pin = "SHA256:" + std::string(43, 'p');
  // A gateway alone is reached over SSH, so it needs no consent and its text carries no prefix.
  ASSERT_FALSE(prepareSave(gateway, openwrt, folder.base));
  EXPECT_FALSE(gateway.protectedText.starts_with("confirm:"));
  EXPECT_FALSE(unprotectRouter(folder.base, gateway.protectedText).error);

  // Adding an access point moves the same login to the confirmed kind. It is refused first because
  // ow->ap is still null, even though consent is given.
  openwrt.WiFi = wifiLogin{"192.168.1.2", "8728", "a", "b"};
  openwrt.AllowUnencrypted = true;
  EXPECT_EQ(prepareSave(gateway, openwrt, folder.base), errBadResponse)
      << "the access point is not connected";
  // An open session object is all that prepareSave asks for here; it does not use the wire of the
  // access point.
  ow->ap = std::make_shared<routerSession>(io.get_executor());
  ASSERT_FALSE(prepareSave(gateway, openwrt, folder.base));
  EXPECT_TRUE(gateway.protectedText.starts_with("confirm:"));
  EXPECT_FALSE(readManualLogin(folder.base, gateway.protectedText).error);
}

// Whole login cycles through the routes against a real sshd.
class wizardSSH : public wizardTest {
 protected:
  // One sshd serves the whole suite. If it cannot start, skip holds the reason, and SetUp turns
  // that into a skipped test instead of a failure.
  static void SetUpTestSuite() {
    server = new testing::sshdHarness();
    skip = server->start();
    if (skip.empty())
      server->putFixture("normal",
                         "MONITOR-OW2\ncpu 10 5\nip br-lan 192.168.1.1/24\ncomplete\nEND\n");
  }
  static void TearDownTestSuite() {
    server->stop();
    delete server;
  }
  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    // Tests switch the shared server to other modes, so each one has to begin by setting it back.
    server->setMode("normal");
  }
  // Sends the server's real fingerprint as Pin, as a user would after the pre-check. It also sets
  // Remember, so the resulting session carries a sealed text for the restore tests.
  static std::string loginBody() {
    return std::string(R"({"IP":")") + testing::sshdIP + R"(","Port":")" + testing::sshdPort +
           R"(","User":")" + testing::sshdUser + R"(","Password":")" + testing::sshdPassword +
           R"(","Pin":")" + server->fingerprint() + R"(","Remember":true,"Protocol":"openwrt"})";
  }
  static inline testing::sshdHarness* server = nullptr;
  static inline std::string skip;
};

TEST_F(wizardSSH, rememberedLoginIsAdoptedStoredAndRestored) {
  auto probe = route(
      true, post("router-check", std::string(R"({"IP":")") + testing::sshdIP + R"(","Port":")" +
                                     testing::sshdPort + R"(","Protocol":"openwrt"})"));
  // The pre-check needs no user or password and still returns the same fingerprint that loginBody
  // sends as Pin.
  EXPECT_EQ(replyOf(probe)["Pin"], server->fingerprint());

  auto reply = replyOf(route(false, post("router", loginBody())));
  ASSERT_EQ(reply["Error"], "");
  std::string ticket = reply["Ticket"];
  ASSERT_TRUE(d->useRouter(ticket));
  auto stored = d->savedRouter();
  ASSERT_FALSE(stored.empty());
  EXPECT_FALSE(stored.starts_with("confirm:"));
  // Past the placeholder gap of the login's own reading, the view is a real reading.
  auto v = view();
  // Takes a new view every 20 ms until the reading is no longer a placeholder. The limit of 5 s
  // turns a gateway that never warms up into a failed check instead of an endless loop.
  for (auto until = steadyClock::now() + 5s;
       v && v->Router && v->Router->Warming && steadyClock::now() < until; v = view())
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(v && v->Router) << (v ? v->Error : "none");
  EXPECT_FALSE(v->Router->Warming);
  EXPECT_EQ(v->Router->Platform, "OpenWrt");

  // After a restart the stored access connects on the first flow request.
  auto again = router();
  // The second router knows only this text and shares the key folder. A single directView call
  // therefore has to open the text, connect and read.
  again->restoreRouter(stored);
  auto restored = fake::await(io, again->directView(context::background()));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->Error, "");
  EXPECT_TRUE(again->current());

  // The password must not appear in clear in the text that goes to the settings, nor in any file
  // of the key folder.
  EXPECT_EQ(stored.find(testing::sshdPassword), std::string::npos);
  EXPECT_EQ(folder.everything().find(testing::sshdPassword), std::string::npos);
  d->closeDirect();
  again->closeDirect();
}

TEST_F(wizardSSH, aChangeDuringAReconnectDropsItsResult) {
  auto reply = replyOf(route(false, post("router", loginBody())));
  ASSERT_TRUE(d->useRouter(reply["Ticket"]));
  auto stored = d->savedRouter();
  d->closeDirect();

  // Slow mode holds the reconnect open, which leaves time to look at the state and change it
  // before the result arrives.
  server->setMode("slow");
  d->restoreRouter(stored);
  std::optional<edgeView> first;
  bool done = false;
  // Spawned instead of awaited, so the test can act while the coroutine is suspended. Its handler
  // writes to first and done, which must outlive it, so the test runs the io_context until done is
  // set.
  asio::co_spawn(io, d->directView(context::background()),
                 [&](std::exception_ptr, std::optional<edgeView> v) {
                   first = std::move(v);
                   done = true;
                 });
  runFor(300ms);
  ASSERT_FALSE(done);
  // This second view finds restorePending_ already cleared. It starts no connection of its own and
  // returns the message set by the first.
  auto meanwhile = view();
  ASSERT_TRUE(meanwhile);
  EXPECT_EQ(meanwhile->Error, "Подключаюсь к сохранённому роутеру…");
  EXPECT_EQ(meanwhile->Source, "router");

  // Raises generation_ in the middle of the reconnect. When that finishes, its number no longer
  // matches, so it closes the new session and leaves current_ empty.
  d->closeDirect();  // the user picked another source
  // Up to 100 rounds of 100 ms give the slow login at most 10 s to finish.
  for (int i = 0; i < 100 && !done; ++i) runFor(100ms);
  ASSERT_TRUE(done);
  EXPECT_FALSE(first) << "the reconnect's result was dropped";
  EXPECT_FALSE(d->current());
  EXPECT_EQ(d->savedRouter(), "");
}

TEST_F(wizardSSH, aFailedReconnectKeepsTheStoredAccess) {
  auto reply = replyOf(route(false, post("router", loginBody())));
  ASSERT_TRUE(d->useRouter(reply["Ticket"]));
  auto stored = d->savedRouter();
  d->closeDirect();
  // The login now ends without a snapshot. The view must show that message from connectRouter,
  // followed by the hint to open the wizard.
  server->setMode("exit41");
  d->restoreRouter(stored);
  auto v = view();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Error, std::string(owText::noSnapshot) + " Открой мастер подключения.");
  EXPECT_EQ(d->savedRouter(), stored);
  // The first view cleared restorePending_, so this one does not connect again; it repeats the
  // message left in status_.
  EXPECT_EQ(view()->Error, v->Error) << "the message stays until the user acts";
}

// An API-SSL login verified against trusted roots is pinned to the certificate it was shown.
TEST(wizardTLS, rememberedLoginIsPinnedToThePresentedCertificate) {
  auto why = fake::inPrivateNetwork([] {
    settingsFolder folder;
    // One root signs both leaf certificates. Either would pass the check against trusted roots, so
    // only the stored pin can tell them apart.
    auto ca = fake::makeCredential({.ca = true});
    auto leaf = fake::makeCredential({.issuer = &ca});
    auto other = fake::makeCredential({.issuer = &ca});
    testing::scratchFolder pem("routeros-roots");
    // OpenSSL takes its default roots from the file named in SSL_CERT_FILE. It is set before the
    // first connection, so that the login trusts the test's own root.
    const std::string roots = (pem / "roots.pem").string();
    std::ofstream(roots) << ca.certPEM;
    ::setenv("SSL_CERT_FILE", roots.c_str(), 1);

    asio::io_context io;
    flowState flows;
    fake::device router;
    // Held by pointer so that the server can be shut down partway through the test, before another
    // takes over its address.
    auto tls = std::make_unique<fake::server>(io, "192.168.88.1", router.asScript(),
                                              fake::serverTLS(leaf));
    auto port = std::to_string(tls->port());
    auto d = std::make_shared<directRouter>(io.get_executor(), flows, folder.base);
    auto body =
        R"({"IP":"192.168.88.1","Port":")" + port +
        R"(","User":"admin","Password":"tls-secret-3","Remember":true,"Protocol":"api-ssl"})";
    auto answer = fake::await(io, d->routerRequest(post("router", body), context::background()));
    auto reply = replyOf(answer);
    ASSERT_EQ(reply["Error"], "");
    ASSERT_TRUE(d->useRouter(reply["Ticket"]));
    auto stored = d->savedRouter();
    auto opened = unprotectRouter(folder.base, stored);
    ASSERT_FALSE(opened.error);
    // The expected pin is worked out from the leaf's own DER bytes, independently of the
    // connection that prepareSave read it from.
    auto digest = sha256(leaf.der);
    EXPECT_EQ(opened.login.Pin,
              hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())));
    EXPECT_TRUE(acceptStored(opened.login));
    EXPECT_EQ(folder.everything().find("tls-secret-3"), std::string::npos);
    d->closeDirect();

    // While the router shows that certificate the stored login connects...
    auto again = std::make_shared<directRouter>(io.get_executor(), flows, folder.base);
    again->restoreRouter(stored);
    auto v = fake::await(io, again->directView(context::background()));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Error, "");
    EXPECT_TRUE(again->current());
    again->closeDirect();

    // ...and not once it shows another one, even one the system trusts.
    // (The fake listens on a fresh port, so the stored login is moved there with its pin.)
    tls.reset();
    fake::device replaced;
    fake::server swapped(io, "192.168.88.1", replaced.asScript(), fake::serverTLS(other));
    // Only the port changes in this copy. The pin of the first leaf stays, and sealing with the
    // same key folder makes the text readable for the third router.
    auto moved = opened.login;
    moved.Port = std::to_string(swapped.port());
    auto third = std::make_shared<directRouter>(io.get_executor(), flows, folder.base);
    third->restoreRouter(protectRouter(folder.base, moved).text);
    v = fake::await(io, third->directView(context::background()));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Error, std::string(routerText::tlsFailed) + " Открой мастер подключения.");
    // The refused certificate leaves no session behind, so the view has only a message to return.
    EXPECT_FALSE(third->current());
    ::unsetenv("SSL_CERT_FILE");
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

// A saved plain-API login waits for consent, then connects with the stored credentials.
TEST(wizardTLS, savedPlainLoginResumesAfterConsent) {
  auto why = fake::inPrivateNetwork([] {
    settingsFolder folder;
    asio::io_context io;
    flowState flows;
    fake::device router;
    // Started without TLS settings, so this router talks in clear and the login has to carry
    // AllowUnencrypted.
    fake::server plain(io, "192.168.88.1", router.asScript());
    auto port = std::to_string(plain.port());
    auto d = std::make_shared<directRouter>(io.get_executor(), flows, folder.base);
    auto body = R"({"IP":"192.168.88.1","Port":")" + port +
                R"(","User":"admin","Password":"plain-secret-4","AllowUnencrypted":true,)"
                R"("SaveLocal":true,"Protocol":"api"})";
    auto reply =
        replyOf(fake::await(io, d->routerRequest(post("router", body), context::background())));
    ASSERT_EQ(reply["Error"], "");
    ASSERT_TRUE(d->useRouter(reply["Ticket"]));
    auto stored = d->savedRouter();
    ASSERT_TRUE(stored.starts_with("confirm:"));

    // After a restart: a confirmation request, and no traffic until the user agrees.
    auto again = std::make_shared<directRouter>(io.get_executor(), flows, folder.base);
    again->restoreRouter(stored);
    // Counts the commands received so far. An unchanged count after the view shows that asking for
    // confirmation sent nothing, and the same number later serves as the index of the next
    // command.
    auto logins = router.commands.size();
    auto v = fake::await(io, again->directView(context::background()));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Error, "Подтверди вход по API");
    EXPECT_EQ(v->ConfirmIP, "192.168.88.1");
    EXPECT_EQ(v->ConfirmPort, port);
    EXPECT_EQ(router.commands.size(), logins);

    // Carries only the address, the request to resume and the consent. The user name and password
    // have to come from the sealed text.
    auto resume = R"({"IP":"192.168.88.1","Port":")" + port +
                  R"(","ResumeLocal":true,"AllowUnencrypted":true})";
    reply = replyOf(
        fake::await(io, again->routerRequest(post("router", resume), context::background())));
    ASSERT_EQ(reply["Error"], "");
    // The first command after the noted count is the login, and it shows the stored name and
    // password reaching the router.
    EXPECT_EQ(router.commands[logins],
              (std::vector<std::string>{"/login", "=name=admin", "=password=plain-secret-4"}));
    ASSERT_TRUE(again->useRouter(reply["Ticket"]));
    // The restored login still has SaveLocal, so routerRequest seals it again. The consent given
    // for this session is left out of the new text.
    EXPECT_TRUE(again->savedRouter().starts_with("confirm:")) << "still asks next time";
    EXPECT_EQ(folder.everything().find("plain-secret-4"), std::string::npos);
    again->closeDirect();
    d->closeDirect();
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace monitor
