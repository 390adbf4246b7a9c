// Logins and readings against a real sshd; the access point is the fake RouterOS device.
#include <gtest/gtest.h>

#include <thread>

#include "router/openwrt.h"
#include "router/routeros_fake_test.h"
#include "router/sshd_harness.h"
#include "router/wifi.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::sshdHarness;

const std::string normalSnapshot =
    "MONITOR-OW2\ncpu 1000 800\nmem 1000 500\nuptime 183900\ncount 2\nacct 1\n"
    "wan eth1 1000 2000 10 20\nip br-lan 192.168.1.1/24\n"
    "lease 192.168.1.20 aa:bb:cc:00:00:20 laptop\n"
    "c tcp 192.168.1.20 5 198.51.100.1 443 198.51.100.1 10 20\ncomplete\nEND\n";
// Against normalSnapshot the processor total grows by 1000 and idle by 500, which gives 50 %.
// Uptime 183960 s is 2 days, 3 hours and 6 minutes, one minute more than before.
const std::string laterSnapshot =
    "MONITOR-OW2\ncpu 2000 1300\nmem 1000 500\nuptime 183960\n"
    "wan eth1 1000 2000 10 20\nip br-lan 192.168.1.1/24\n"
    "lease 192.168.1.20 aa:bb:cc:00:00:20 laptop\ncomplete\nEND\n";

// The search resumes one character after each hit, so overlapping matches count too.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// One sshd serves the whole suite and writes one log. Each test therefore looks only at the part
// after logStart, and sets the mode that picks the snapshot the server answers with.
class openWrtLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new sshdHarness();
    // start returns the reason it could not run, and an empty string when it did. With a reason
    // set, SetUp skips each test instead of failing it.
    skip = server->start();
    if (!skip.empty()) return;
    server->putFixture("normal", normalSnapshot);
    server->putFixture("later", laterSnapshot);
    server->putFixture("noend", "MONITOR-OW2\ncpu 1 1\n");
    server->putFixture("nomarker", "cpu 1 1\nEND\n");
    // Marker and end line are both right here, so it is the 4 MiB body, one single line, that has
    // to fail the reading.
    server->putFixture("oversized",
                       "MONITOR-OW2\n" + std::string(4 * 1024 * 1024, 'x') + "\nEND\n");
  }
  static void TearDownTestSuite() {
    server->stop();
    delete server;
  }
  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    // The mode outlives a test, so it is put back first. The log must settle before its length is
    // taken, or late lines of an earlier connection would land in this test's part.
    server->setMode("normal");
    auto settled = server->settledLog();
    ASSERT_TRUE(settled) << "earlier connections never logged their end";
    logStart = *settled;
  }

  // Meets all the rules of loginAcceptable as it stands: no access point and no consent to one.
  // Tests change a single field to break a single rule.
  routerLogin login() const {
    routerLogin l;
    l.IP = testing::sshdIP;
    l.Port = testing::sshdPort;
    l.User = testing::sshdUser;
    l.Password = testing::sshdPassword;
    l.Pin = server->fingerprint();
    l.Protocol = "openwrt";
    return l;
  }
  routerLoginResult connect(routerLogin l) {
    return fake::await(io, connectOpenWrt(context::background(), std::move(l)));
  }
  std::string newLog() const { return server->log().substr(logStart); }
  // What the test's connections logged, once each of them logged its end.
  std::string settledNewLog() const {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(server->settledLog()) << "a connection never logged its end";
    return newLog();
  }
  // A read within the placeholder gap of the last one answers "warming": read again (bounded)
  // until the session gives a real reading or an error.
  edgeView readAfterTheGap(routerSession& session) {
    // After 5 s the warming view itself is returned, so the caller's own checks fail instead of
    // the test hanging. A view without Router is an error and returns at once.
    const auto deadline = steadyClock::now() + 5s;
    for (;;) {
      auto v = fake::await(io, session.read());
      if (!(v.Router && v.Router->Warming) || steadyClock::now() >= deadline) return v;
      std::this_thread::sleep_for(20ms);
    }
  }

  static inline sshdHarness* server = nullptr;
  static inline std::string skip;
  asio::io_context io;
  size_t logStart = 0;
};

// The login has no user, password or pin, which openSSH does not require for a probe. Success is a
// fingerprint with an empty message and no state.
TEST_F(openWrtLogin, probeReturnsTheFingerprintWithoutAuthenticating) {
  routerLogin l;
  l.IP = testing::sshdIP;
  l.Port = testing::sshdPort;
  auto r = fake::await(io, openSSH(context::background(), true, l));
  EXPECT_EQ(r.fingerprint, server->fingerprint());
  EXPECT_EQ(r.message, "");
  EXPECT_FALSE(r.state);
  auto log = settledNewLog();
  EXPECT_NE(log.find("KEX done"), std::string::npos) << log;
  EXPECT_NE(log.find("Connection closed by"), std::string::npos) << log;
  EXPECT_EQ(log.find("userauth"), std::string::npos) << log;
  // The placeholder user name that sshHandshake passes for a probe must not show up in the
  // server's log.
  EXPECT_EQ(log.find("user monitor"), std::string::npos) << log;
}

TEST_F(openWrtLogin, hostKeyAndPasswordFailuresHaveTheirMessages) {
  auto wrongPin = login();
  // 7 + 43 = 50 characters with the right prefix pass the login rules, so the refusal comes from
  // comparing with the real host key.
  wrongPin.Pin = "SHA256:" + std::string(43, 'A');
  auto r = connect(wrongPin);
  EXPECT_FALSE(r.session);
  EXPECT_EQ(r.message, owText::keyChanged);
  auto log = settledNewLog();
  EXPECT_NE(log.find("KEX done"), std::string::npos) << log;
  EXPECT_EQ(log.find("userauth"), std::string::npos) << "nothing about the user was sent";

  // The pin is right here, so the handshake gets past the key and fails at the password.
  auto wrongPassword = login();
  wrongPassword.Password = "not-it";
  r = connect(wrongPassword);
  EXPECT_FALSE(r.session);
  EXPECT_EQ(r.message, owText::loginFailed);

  auto nobody = login();
  nobody.Port = "2223";
  EXPECT_EQ(connect(nobody).message, owText::noTCP);

  // A loopback address passes the login rules; sshAddress is what refuses it, before any dial.
  auto loopback = login();
  loopback.IP = "127.0.0.1";
  EXPECT_EQ(connect(loopback).message, owText::badAddress);
}

TEST_F(openWrtLogin, profilesAreCheckedBeforeDialling) {
  auto shortPin = login();
  // 49 characters, one short of the required length.
  shortPin.Pin.pop_back();
  auto noPrefix = login();
  // The replaced prefix has the same 7 characters, so the length still fits and only the letter
  // case is wrong.
  noPrefix.Pin = "sha256:" + noPrefix.Pin.substr(7);
  auto consent = login();
  consent.AllowUnencrypted = true;
  auto saveLocal = login();
  saveLocal.SaveLocal = true;
  auto noUser = login();
  noUser.User = "";
  auto lineFeed = login();
  lineFeed.Password = "a\nb";
  auto longPassword = login();
  // One byte over the limit of 1024.
  longPassword.Password = std::string(1025, 'p');
  for (auto& l : {shortPin, noPrefix, consent, saveLocal, noUser, lineFeed, longPassword})
    EXPECT_EQ(connect(l).message, owText::badLogin) << l.Pin << " " << l.User;

  // Consent and access point are both present, so this login passes the first rules and reaches
  // the checks of the access point's address.
  auto sameIP = login();
  sameIP.AllowUnencrypted = true;
  sameIP.WiFi = wifiLogin{testing::sshdIP, "8728", "admin", "pw"};
  EXPECT_EQ(connect(sameIP).message, owText::badAccessPoint);
  // Differs from the gateway's address, so it is refused for being public and not for being the
  // same.
  auto publicAP = sameIP;
  publicAP.WiFi->IP = "203.0.113.9";
  EXPECT_EQ(connect(publicAP).message, owText::badAccessPoint);

  // One probe of our own marks the log: any dial of the checks above would come before it.
  routerLogin marker;
  marker.IP = testing::sshdIP;
  marker.Port = testing::sshdPort;
  EXPECT_EQ(fake::await(io, openSSH(context::background(), true, marker)).message, "");
  auto log = settledNewLog();
  EXPECT_EQ(occurrences(log, "Connection from "), 1u) << "nothing but the marker was dialled\n"
                                                      << log;
}

TEST_F(openWrtLogin, loginTakesAFirstReadingAndLaterReadingsHaveCPU) {
  auto r = connect(login());
  ASSERT_TRUE(r.session) << r.message;
  EXPECT_EQ(r.message, "");
  // Switched only after the login, so the first reading holds the normal counters and the next one
  // the later counters.
  server->setMode("later");
  auto v = readAfterTheGap(*r.session);
  EXPECT_EQ(v.Error, "");
  ASSERT_TRUE(v.Router);
  EXPECT_EQ(v.Router->CPU, 50);
  EXPECT_EQ(v.Router->Memory, 50);
  EXPECT_EQ(v.Network->Uptime, "2д 3ч 6м");
  EXPECT_FALSE(std::filesystem::exists(server->dir() / "unexpected"));

  // A snapshot without its end line breaks the session for good.
  server->setMode("noend");
  v = readAfterTheGap(*r.session);
  EXPECT_EQ(v.Error, "Связь с OpenWrt прервана. Открой мастер для повторного входа.");
  EXPECT_TRUE(r.session->isClosed());
  // The server answers properly again, yet the error stays: a closed session does not reconnect by
  // itself.
  server->setMode("normal");
  v = readAfterTheGap(*r.session);
  EXPECT_EQ(v.Error, "Связь с OpenWrt прервана. Открой мастер для повторного входа.");
}

TEST_F(openWrtLogin, snapshotFailuresFailTheLogin) {
  // connectOpenWrt gives one message for whatever made the first reading fail, so all these modes
  // must look the same to the caller.
  for (auto mode : {"exit41", "exit42", "noend", "nomarker", "oversized"}) {
    server->setMode(mode);
    auto r = connect(login());
    EXPECT_FALSE(r.session) << mode;
    EXPECT_EQ(r.message, owText::noSnapshot) << mode;
  }
}

TEST_F(openWrtLogin, cancelledContextEndsTheLogin) {
  server->setMode("hang");
  auto ctx = context::background();
  // 300 ms leaves time for the handshake, so the cancel arrives during the hanging first reading.
  // That is why noSnapshot is expected and not the cancelled message of openSSH.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(300ms);
    ctx->cancel();
  });
  auto started = steadyClock::now();
  auto r = fake::await(io, connectOpenWrt(ctx, login()));
  canceller.join();
  EXPECT_FALSE(r.session);
  EXPECT_EQ(r.message, owText::noSnapshot);
  // Below the 5 s deadline of a reading, which shows that the cancel ended it and not the timeout.
  EXPECT_LT(steadyClock::now() - started, 3s);

  // openSSH looks at cancellation before the result of the dial, so a context that ended
  // beforehand gives this message whether or not the dial worked.
  auto ended = context::background();
  ended->cancel();
  routerLogin probe;
  probe.IP = testing::sshdIP;
  probe.Port = testing::sshdPort;
  EXPECT_EQ(fake::await(io, openSSH(ended, true, probe)).message, owText::cancelled);
}

// A peer that takes the connection and never sends its banner: the login ends at the 5 s
// deadline of the handshake, and a probe of it as well.
TEST_F(openWrtLogin, silentPeerEndsTheHandshakeAtItsDeadline) {
  // Port 0 lets the system choose a free port. Nothing calls accept, but the system completes the
  // connection from the listen queue, so the dial succeeds and only the handshake waits.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address(testing::peerIP), 0});
  routerLogin l = login();
  l.IP = testing::peerIP;
  l.Port = std::to_string(silent.local_endpoint().port());
  for (bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "probe" : "login");
    auto started = steadyClock::now();
    auto r = fake::await(io, openSSH(context::background(), probe, l));
    auto took = steadyClock::now() - started;
    EXPECT_FALSE(r.state);
    EXPECT_FALSE(r.message.empty());
    // The lower bound shows that the wait really lasted about 5 s; the slack on both sides allows
    // for timer and scheduling differences.
    EXPECT_GE(took, 4800ms);
    EXPECT_LT(took, 6500ms);
  }
}

routerLogin withAccessPoint(routerLogin l, unsigned short port) {
  // Must be set together with WiFi, or loginAcceptable refuses the login before the access point
  // is tried.
  l.AllowUnencrypted = true;
  l.WiFi = wifiLogin{testing::peerIP, std::to_string(port), "ap-admin", "ap-secret"};
  return l;
}

TEST_F(openWrtLogin, accessPointStationsJoinTheGatewaysDevices) {
  fake::device ap;
  // The first station has the laptop's address from normalSnapshot in upper case, so it must match
  // the lower-case lease. The second has no lease and must appear as a device of its own.
  ap.tables["/interface/wifi/registration-table"] = {
      {{"mac-address", "AA:BB:CC:00:00:20"}, {"signal", "-48"}, {"band", "5ghz-ax"}},
      {{"mac-address", "aa:bb:cc:dd:ee:ff"}, {"signal", "-71"}, {"band", "2ghz-n"}}};
  ap.rejected.insert("/interface/wireless/registration-table");
  fake::server peer(io, testing::peerIP, ap.asScript());
  auto r = connect(withAccessPoint(login(), peer.port()));
  ASSERT_TRUE(r.session) << r.message;
  // The first command must be the login with the access point's own name and password, not the
  // gateway's.
  ASSERT_FALSE(ap.commands.empty());
  EXPECT_EQ(ap.commands[0],
            (std::vector<std::string>{"/login", "=name=ap-admin", "=password=ap-secret"}));

  // Waits out the placeholder gap; a read inside it would answer warming without radios.
  std::this_thread::sleep_for(600ms);
  auto v = fake::await(io, r.session->read());
  ASSERT_TRUE(v.Router) << v.Error;
  EXPECT_EQ(v.Router->WiFiNote, "MikroTik · Wi-Fi");
  ASSERT_TRUE(v.Router->Radios);
  EXPECT_EQ(v.Router->Radios->at("laptop · 192.168.1.20"), "-48 дБм");
  bool stranger = false;
  for (auto& d : v.Network->Devices) stranger = stranger || d.Name == "Wi-Fi · dd:ee:ff";
  EXPECT_TRUE(stranger);

  // Closing the gateway closes the access point with it.
  auto ow = std::dynamic_pointer_cast<openWrtState>(r.session->ow);
  ASSERT_TRUE(ow && ow->ap);
  r.session->close();
  EXPECT_TRUE(ow->ap->isClosed());
}

// An access point that never answers its login costs the gateway's login its 3 s, no more.
TEST_F(openWrtLogin, stalledAccessPointLoginEndsAtItsDeadline) {
  fake::device silent;
  silent.stallLogin = true;
  fake::server peer(io, testing::peerIP, silent.asScript());
  auto started = steadyClock::now();
  auto r = connect(withAccessPoint(login(), peer.port()));
  auto took = steadyClock::now() - started;
  ASSERT_TRUE(r.session) << r.message;
  EXPECT_FALSE(std::dynamic_pointer_cast<openWrtState>(r.session->ow)->apError.empty());
  // The lower bound shows that the login did wait for the silent device; the upper one leaves
  // about 2 s for the SSH part and the first reading.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 5000ms);
}

TEST_F(openWrtLogin, accessPointFailuresFailOnlyARememberedLogin) {
  fake::device refusing;
  refusing.refuseLogin = true;
  fake::server peer(io, testing::peerIP, refusing.asScript());
  auto remembered = withAccessPoint(login(), peer.port());
  // The only difference that matters from the later case: with Remember set, the access point's
  // failure closes the gateway's session too.
  remembered.Remember = true;
  auto r = connect(remembered);
  EXPECT_FALSE(r.session);
  // The access point's own message followed by the gatewayOnly text.
  EXPECT_EQ(r.message,
            "MikroTik отклонил вход. Для входа только на шлюз отключи добавление точки Wi-Fi.");

  // Nothing listens on this port: the gateway runs alone and says why.
  auto once = withAccessPoint(login(), 1);
  // Without Remember the session opens. The reason is kept in apError and comes back as WiFiNote
  // in the next reading.
  r = connect(once);
  ASSERT_TRUE(r.session) << r.message;
  EXPECT_EQ(std::dynamic_pointer_cast<openWrtState>(r.session->ow)->apError, "MikroTik недоступен");
  std::this_thread::sleep_for(600ms);
  auto v = fake::await(io, r.session->read());
  ASSERT_TRUE(v.Router) << v.Error;
  EXPECT_EQ(v.Router->WiFiNote, "MikroTik недоступен");
}

}  // namespace
}  // namespace monitor
