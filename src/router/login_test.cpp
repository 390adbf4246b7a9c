/*
 * Exercises the login at three depths: the profile rules as plain functions, loginRouter and
 * checkTLS against a fake router on loopback, and checkRouter and connectRouter inside a private
 * network namespace. In the loopback tests one io_context drives both client and fake router, so
 * whatever the client posts last, such as a close, reaches the peer only when that context runs
 * again; settle does this before a test looks at the peer. Certificates are made on the spot, with
 * validity bounds given as offsets from now.
 */
#include "router/login.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "core/codec.h"
#include "router/routeros_fake_test.h"
#include "router/sha256.h"
#include "support/scratch_folder.h"

namespace monitor {
namespace {

using fake::await;
using namespace std::chrono_literals;

// Passes each rule of endpoint as it stands, so a case that changes one field is refused for that
// field alone.
routerLogin secureLogin() {
  routerLogin l;
  l.IP = "192.168.88.1";
  l.Port = "8729";
  l.User = "admin";
  l.Password = "secret";
  l.Protocol = "api-ssl";
  return l;
}

// Port, protocol and consent have to change together: plain API refuses port 8729, and consent
// must agree with the protocol.
routerLogin plainLogin() {
  auto l = secureLogin();
  l.Port = "8728";
  l.Protocol = "api";
  l.AllowUnencrypted = true;
  return l;
}

// Valid in form only; no test that uses it gets as far as comparing it with a certificate.
const std::string pin64 = std::string(64, 'a');

// Each case bends one profile, and an empty message means it must be accepted. Limits are tested
// on both sides, such as 256 and 257 bytes for the user. The spaced pin holds 4 + 60 = 64 digits
// once the spaces are dropped, whereas the dashed one keeps its dash and comes to 65 characters.
TEST(RouterLoginRules, ProfileValidationInOrder) {
  struct {
    const char* name;
    std::function<void(routerLogin&)> change;
    std::string_view message;
  } cases[] = {
      {"user with a leading space", [](auto& l) { l.User = " admin"; }, routerText::badCredentials},
      {"user with a trailing tab", [](auto& l) { l.User = "admin\t"; }, routerText::badCredentials},
      {"user with a no-break space",
       [](auto& l) {
         // The literal is split because a hex escape takes in every hex digit that follows, and
         // "admin" begins with two of them.
         l.User =
             "\xC2\xA0"
             "admin";
       },
       routerText::badCredentials},
      {"empty user", [](auto& l) { l.User = ""; }, routerText::badCredentials},
      {"257-byte user", [](auto& l) { l.User = std::string(257, 'u'); },
       routerText::badCredentials},
      {"256-byte user", [](auto& l) { l.User = std::string(256, 'u'); }, ""},
      {"empty password", [](auto& l) { l.Password = ""; }, routerText::badCredentials},
      {"1,025-byte password", [](auto& l) { l.Password = std::string(1025, 'p'); },
       routerText::badCredentials},
      {"1,024-byte password", [](auto& l) { l.Password = std::string(1024, 'p'); }, ""},
      {"password with a line feed", [](auto& l) { l.Password = "sec\nret"; },
       routerText::badCredentials},
      {"password with NUL", [](auto& l) { l.Password = std::string("a\0b", 3); },
       routerText::badCredentials},
      {"user with CR", [](auto& l) { l.User = "ad\rmin"; }, routerText::badCredentials},
      {"SaveLocal with API-SSL", [](auto& l) { l.SaveLocal = true; }, routerText::badKind},
      {"API-SSL with consent", [](auto& l) { l.AllowUnencrypted = true; }, routerText::needConsent},
      {"plain API without consent",
       [](auto& l) {
         // Starts over from the plain profile, so that the missing consent is the only thing wrong
         // with it.
         l = plainLogin();
         l.AllowUnencrypted = false;
       },
       routerText::needConsent},
      {"plain API on 8729",
       [](auto& l) {
         l = plainLogin();
         l.Port = "8729";
       },
       routerText::plainOptions},
      {"plain API with a pin",
       [](auto& l) {
         // The pin is well formed, so the refusal comes from its presence and not from its
         // content.
         l = plainLogin();
         l.Pin = pin64;
       },
       routerText::plainOptions},
      {"plain API with Remember",
       [](auto& l) {
         l = plainLogin();
         l.Remember = true;
       },
       routerText::plainOptions},
      {"public IP", [](auto& l) { l.IP = "203.0.113.8"; }, routerText::badAddress},
      {"IPv6", [](auto& l) { l.IP = "fd00::1"; }, routerText::badAddress},
      {"leading zero", [](auto& l) { l.IP = "192.168.088.1"; }, routerText::badAddress},
      {"outside 172.16/12", [](auto& l) { l.IP = "172.32.0.1"; }, routerText::badAddress},
      {"inside 172.16/12", [](auto& l) { l.IP = "172.31.255.1"; }, ""},
      {"ten net", [](auto& l) { l.IP = "10.1.2.3"; }, ""},
      {"port 0", [](auto& l) { l.Port = "0"; }, routerText::badAddress},
      {"port 65536", [](auto& l) { l.Port = "65536"; }, routerText::badAddress},
      {"port with sign", [](auto& l) { l.Port = "+1"; }, routerText::badAddress},
      {"empty port", [](auto& l) { l.Port = ""; }, routerText::badAddress},
      {"port 65535", [](auto& l) { l.Port = "65535"; }, ""},
      {"unknown protocol", [](auto& l) { l.Protocol = "telnet"; }, routerText::badProtocol},
      {"empty protocol", [](auto& l) { l.Protocol = ""; }, ""},
      {"pin upper case with colons", [](auto& l) { l.Pin = fake::pinOf(fake::makeCredential({})); },
       ""},
      {"pin with spaces", [](auto& l) { l.Pin = "AB CD " + std::string(60, 'e'); }, ""},
      {"63-digit pin", [](auto& l) { l.Pin = std::string(63, 'a'); }, routerText::badPin},
      {"pin with dashes", [](auto& l) { l.Pin = "ab-" + std::string(62, 'c'); },
       routerText::badPin},
      {"pin with a non-digit", [](auto& l) { l.Pin = "g" + std::string(63, 'c'); },
       routerText::badPin},
  };
  for (const auto& c : cases) {
    // A fresh profile for each case keeps one change from leaking into the next.
    auto l = secureLogin();
    c.change(l);
    EXPECT_EQ(endpoint(l).message, c.message) << c.name;
  }
}

// Looks at what a passing profile yields: plain API has no TLS settings, and API-SSL has them with
// or without a pin.
TEST(RouterLoginRules, AddressAndTLSSettings) {
  auto plain = endpoint(plainLogin());
  EXPECT_EQ(plain.message, "");
  EXPECT_EQ(plain.address, "192.168.88.1:8728");
  EXPECT_FALSE(plain.tls);

  // An empty protocol must behave exactly like "api-ssl".
  for (std::string protocol : {"api-ssl", ""}) {
    auto l = secureLogin();
    l.Protocol = protocol;
    auto ssl = endpoint(l);
    EXPECT_EQ(ssl.address, "192.168.88.1:8729") << protocol;
    ASSERT_TRUE(ssl.tls) << protocol;
    EXPECT_EQ(ssl.tls->serverName, "192.168.88.1");
    EXPECT_FALSE(ssl.tls->pin);
  }

  auto cert = fake::makeCredential({});
  auto l = secureLogin();
  l.Pin = fake::pinOf(cert);
  auto pinned = endpoint(l);
  ASSERT_TRUE(pinned.tls && pinned.tls->pin);
  // Hashes the DER separately, so the pin text and the parsed bytes are checked against the
  // certificate itself.
  auto digest = sha256(cert.der);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), pinned.tls->pin->begin()));
  // The same digest written by hex must parse to the same bytes, whatever the notation.
  auto lower = parsePin(hex(std::string(digest.begin(), digest.end())));
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, *pinned.tls->pin);
}

// Empty credentials and SaveLocal with API-SSL would each fail endpoint, yet routerEndpoint does
// not look at them. The public address then shows that the address rule still applies.
TEST(RouterLoginRules, PreCheckIgnoresCredentials) {
  auto l = secureLogin();
  l.User = "";
  l.Password = "";
  l.SaveLocal = true;
  EXPECT_EQ(routerEndpoint(l).message, "");
  l.IP = "8.8.8.8";
  EXPECT_EQ(routerEndpoint(l).message, routerText::badAddress);
}

// The profile is otherwise valid and names API-SSL, so only the Wi-Fi part can be the reason. The
// refusal comes before dialling, which is why no router is needed.
TEST(RouterLoginRules, WiFiOnlyBesideOpenWrt) {
  asio::io_context io;
  auto l = secureLogin();
  l.WiFi = wifiLogin{"192.168.88.2", "8728", "admin", "x"};
  auto r = await(io, connectRouter(context::background(), l));
  EXPECT_FALSE(r.session);
  EXPECT_EQ(r.message, routerText::badProfile);
}

// A fake router reached over loopback; the login's IP text stays the private address, since
// loginRouter and checkTLS take an already open connection.
class RouterLoginPeer : public ::testing::Test {
 protected:
  asio::io_context io;
  fake::device router;

  // Fills the fixture's own device only; tests that build a separate fake::device start without
  // these rows.
  void SetUp() override {
    router.tables["/system/resource"] = {{{"cpu-load", "5"}, {"board-name", "hAP ax3"}}};
    router.tables["/interface"] = {{{"name", "ether1"}, {"type", "ether"}, {"running", "true"}}};
    router.tables["/ip/address"] = {{{"address", "192.168.88.1/24"}, {"interface", "bridge"}}};
  }

  beast::tcp_stream dial(const fake::server& peer) {
    beast::tcp_stream stream(io);
    // A blocking connect works although io is not running, because the kernel completes it from
    // the listening socket's backlog.
    stream.socket().connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer.port()));
    return stream;
  }

  // Validates the profile with its private address but dials loopback. A null ctx stands for the
  // background context, which is not cancelled here.
  routerLoginResult login(fake::server& peer, const routerLogin& l, contextPtr ctx = nullptr) {
    auto ep = endpoint(l);
    EXPECT_EQ(ep.message, "");
    return await(io, loginRouter(ctx ? ctx : context::background(), dial(peer), ep.tls, l));
  }

  // Serves the given certificate from a peer that lives for this one call. The pin's presence also
  // becomes pinGiven, as checkRouter would pass it.
  routerCheck check(const fake::credential& cert, std::optional<pinBytes> pin) {
    fake::server peer(io, "127.0.0.1", router.asScript(), fake::serverTLS(cert));
    auto stream = dial(peer);
    // Has to be set here, since checkTLS relies on the deadline its caller left on the stream.
    stream.expires_after(4s);
    return await(io, checkTLS(context::background(), std::move(stream),
                              tlsSettings{"192.168.88.1", pin}, pin.has_value()));
  }

  // Lets the fake peer see what the client did last (closing is posted).
  void settle() {
    // A context that has stopped does nothing until it is restarted. run_for returns after 100 ms
    // even with work still pending.
    io.restart();
    io.run_for(100ms);
  }
};

std::optional<pinBytes> pinFor(const fake::credential& c) {
  return parsePin(fake::pinOf(c));
}

// Pins down the exact order of commands on the wire: the login first, then the tables of the first
// reading. A table added to that reading or moved within it has to be changed here too.
TEST_F(RouterLoginPeer, PlainLoginSendsCredentialsThenReadsEverything) {
  fake::server peer(io, "127.0.0.1", router.asScript());
  auto r = login(peer, plainLogin());
  // ASSERT rather than EXPECT, as the lines below dereference the session.
  ASSERT_TRUE(r.session) << r.message;
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.session->address, "192.168.88.1");
  ASSERT_FALSE(router.commands.empty());
  EXPECT_EQ(router.commands[0],
            (std::vector<std::string>{"/login", "=name=admin", "=password=secret"}));
  std::vector<std::string> expected{"/interface/list/member/print",
                                    "/ip/address/print",
                                    "/ip/dhcp-server/lease/print",
                                    "/ip/arp/print",
                                    "/system/health/print",
                                    "/interface/wifi/registration-table/print",
                                    "/interface/wireless/registration-table/print",
                                    "/system/resource/print",
                                    "/interface/print",
                                    "/ip/firewall/connection/print",
                                    "/ip/firewall/connection/tracking/print"};
  EXPECT_EQ(router.paths(), expected);
  // Index 0 is the login, so index 1 is the first table read, and its first argument names the
  // wanted columns.
  EXPECT_EQ(router.commands[1][1], "=.proplist=interface,list,disabled");
  EXPECT_FALSE(r.session->wire->Conn->secure());
  r.session->close();
}

// Separates a login that is turned down, by a challenge or a refusal, from one that succeeds but
// cannot read. In each case the client must also close its connection.
TEST_F(RouterLoginPeer, LoginFailures) {
  struct {
    const char* name;
    std::function<void(fake::device&)> setup;
    std::string_view message;
  } cases[] = {
      {"challenge", [](auto& d) { d.challenge = true; }, routerText::loginFailed},
      {"refused", [](auto& d) { d.refuseLogin = true; }, routerText::loginFailed},
      {"no read rights",
       [](auto& d) {
         // Rejects each table of the first reading except connection tracking, so the login passes
         // and the reading is what fails.
         for (auto p : {"/interface/list/member", "/ip/address", "/ip/dhcp-server/lease", "/ip/arp",
                        "/system/health", "/interface/wifi/registration-table",
                        "/interface/wireless/registration-table", "/system/resource", "/interface",
                        "/ip/firewall/connection"}) {
           d.rejected.insert(p);
         }
       },
       routerText::readFailed},
  };
  for (const auto& c : cases) {
    fake::device d;
    c.setup(d);
    fake::server peer(io, "127.0.0.1", d.asScript());
    auto r = login(peer, plainLogin());
    EXPECT_FALSE(r.session) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    // The client's close is only posted when the login returns; without this the peer would not
    // have seen it yet.
    settle();
    EXPECT_EQ(peer.closedByPeer(), 1) << c.name << ": connection left open";
  }
}

// The certificate is self-signed and no root vouches for it, so the matching pin alone lets it
// through. The session must then report the served certificate byte for byte.
TEST_F(RouterLoginPeer, PinnedTLSLogin) {
  auto cert = fake::makeCredential({});
  fake::server peer(io, "127.0.0.1", router.asScript(), fake::serverTLS(cert));
  auto l = secureLogin();
  l.Pin = fake::pinOf(cert);
  auto r = login(peer, l);
  ASSERT_TRUE(r.session) << r.message;
  EXPECT_TRUE(r.session->wire->Conn->secure());
  EXPECT_EQ(r.session->wire->Conn->peerCertificate(), cert.der);
  EXPECT_EQ(router.commands.at(0).at(2), "=password=secret");
  r.session->close();
}

// Covers each way the transport can be turned down and checks the peer's side, not only the
// message: no command decoded and no application bytes received.
TEST_F(RouterLoginPeer, PasswordNeverSentBeforeTheTransportIsAccepted) {
  auto good = fake::makeCredential({});
  // Ran from two hours ago to one hour ago. Its own pin is given below, so the dates are the only
  // reason to refuse it.
  auto expired = fake::makeCredential({.notBefore = -7200, .notAfter = -3600});
  auto other = fake::makeCredential({});
  struct {
    const char* name;
    const fake::credential& served;
    std::string pin;
  } cases[] = {
      {"wrong pin", good, fake::pinOf(other)},
      {"expired pinned certificate", expired, fake::pinOf(expired)},
      {"self-signed without pin", good, ""},
  };
  for (const auto& c : cases) {
    fake::device d;
    fake::server peer(io, "127.0.0.1", d.asScript(), fake::serverTLS(c.served));
    auto l = secureLogin();
    l.Pin = c.pin;
    auto r = login(peer, l);
    EXPECT_FALSE(r.session) << c.name;
    EXPECT_EQ(r.message, routerText::tlsFailed) << c.name;
    EXPECT_TRUE(d.commands.empty()) << c.name;
    EXPECT_EQ(peer.received(), "") << c.name;
  }

  // Plain API without consent: re-validation refuses before anything is written.
  fake::device d;
  fake::server peer(io, "127.0.0.1", d.asScript());
  auto l = plainLogin();
  l.AllowUnencrypted = false;
  // Calls loginRouter directly, because the login helper expects a profile that passes endpoint
  // and this one does not.
  auto r = await(io, loginRouter(context::background(), dial(peer), std::nullopt, l));
  EXPECT_EQ(r.message, routerText::plainRecheck);
  settle();
  EXPECT_EQ(peer.received(), "");

  // An API-SSL profile without TLS settings must be refused, not carried on over the bare
  // connection.
  auto missing =
      await(io, loginRouter(context::background(), dial(peer), std::nullopt, secureLogin()));
  EXPECT_EQ(missing.message, routerText::noTLSSettings);
}

// The router accepts the connection but leaves "/login" unanswered, so only the cancel can end the
// wait early.
TEST_F(RouterLoginPeer, CancelledContextClosesTheConnectionAtOnce) {
  router.stallLogin = true;
  fake::server peer(io, "127.0.0.1", router.asScript());
  // A child context, so that cancelling it leaves the background context alone.
  auto ctx = context::background()->child();
  asio::steady_timer later(io, 150ms);
  // The timer runs on the same io_context that await drives, so it fires while the login is
  // waiting.
  later.async_wait([ctx](boost::system::error_code) { ctx->cancel(); });
  auto start = std::chrono::steady_clock::now();
  auto r = login(peer, plainLogin(), ctx);
  // Well under the 8 s deadline, which shows that the cancel and not the timeout ended the login.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(r.session);
  // The closed link surfaces as a failed "/login" reply, before loginRouter gets to its own
  // cancelled check.
  EXPECT_EQ(r.message, routerText::loginFailed);
  settle();
  EXPECT_EQ(peer.closedByPeer(), 1);
}

// A router that goes silent before the handshake, or in the first reading, ends the login at its
// 8 s deadline; one that goes away part way through its login reply ends it at once.
TEST_F(RouterLoginPeer, StalledOrDroppedRouterEndsTheLoginWithinItsDeadline) {
  struct {
    const char* name;
    std::function<routerLoginResult()> run;
    // Bounds on the time taken: 7.8 to 9.5 s encloses the 8 s deadline, and below 1 s means the
    // end came from the dropped connection.
    std::chrono::milliseconds atLeast, below;
  } cases[] = {
      {"never speaks TLS",
       [&] {
         // Listening only: the connection is made, but nothing ever answers on it.
         asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
         beast::tcp_stream stream(io);
         stream.socket().connect(silent.local_endpoint());
         auto l = secureLogin();
         l.Pin = pin64;
         return await(io,
                      loginRouter(context::background(), std::move(stream), endpoint(l).tls, l));
       },
       7800ms, 9500ms},
      {"goes away part way through the login reply",
       [&] {
         fake::server peer(io, "127.0.0.1", [](const std::vector<std::string>&) {
           // Sends only the first five bytes of an encoded reply, so the reader is cut off in the
           // middle of a sentence.
           return fake::action{fake::done({{"ret", "ebddd183"}}).substr(0, 5), false, true};
         });
         return login(peer, plainLogin());
       },
       0ms, 1000ms},
      {"stalls in the first reading",
       [&] {
         // Changes the fixture's shared device, which no other case of this table uses. The login
         // and the earlier tables are still answered, so the one deadline has to reach into the
         // reading.
         router.stallOn = "/interface";
         fake::server peer(io, "127.0.0.1", router.asScript());
         return login(peer, plainLogin());
       },
       7800ms, 9500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    auto r = c.run();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.session);
    EXPECT_FALSE(r.message.empty());
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
  }
}

// Shows how the pin changes the wording. With a pin, an expired or not yet valid certificate is
// reported as untrusted, because the pin check gives a single yes or no. Without one, the dates
// are recorded separately and take precedence over the unknown issuer.
TEST_F(RouterLoginPeer, CertificateCheckStates) {
  auto self = fake::makeCredential({});
  auto expired = fake::makeCredential({.notBefore = -7200, .notAfter = -3600});
  // Becomes valid in an hour, to cover the other end of the validity period.
  auto early = fake::makeCredential({.notBefore = 3600, .notAfter = 7200});
  auto other = fake::makeCredential({});
  struct {
    const char* name;
    const fake::credential& served;
    std::optional<pinBytes> pin;
    std::string state;
    std::string_view error;
  } cases[] = {
      {"right pin", self, pinFor(self), "ready", ""},
      {"wrong pin", self, pinFor(other), "certificate", routerText::untrusted},
      {"expired with right pin", expired, pinFor(expired), "certificate", routerText::untrusted},
      {"not yet valid with right pin", early, pinFor(early), "certificate", routerText::untrusted},
      {"self-signed without pin", self, std::nullopt, "certificate", routerText::untrusted},
      // OpenSSL reports the unknown issuer first; the expiry still decides.
      {"expired self-signed without pin", expired, std::nullopt, "certificate",
       routerText::expired},
      {"not yet valid without pin", early, std::nullopt, "certificate", routerText::expired},
  };
  for (const auto& c : cases) {
    auto got = check(c.served, c.pin);
    EXPECT_EQ(got.State, c.state) << c.name;
    EXPECT_EQ(got.Error, c.error) << c.name;
  }
}

// Runs the check without a pin against a root store holding just the test CA, so that chain,
// address and dates can each be the one thing that is wrong.
TEST_F(RouterLoginPeer, OrdinaryVerificationAgainstTrustedRoots) {
  auto ca = fake::makeCredential({.ca = true});
  auto leaf = fake::makeCredential({.issuer = &ca});
  auto elsewhere = fake::makeCredential({.ip = "10.0.0.9", .issuer = &ca});
  auto stale = fake::makeCredential({.notBefore = -7200, .notAfter = -3600, .issuer = &ca});
  testing::scratchFolder pem("routeros-roots");
  const std::string roots = (pem / "roots.pem").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // OpenSSL reads it. OpenSSL takes the default root file from SSL_CERT_FILE, and each pinless
  // connection builds a new context, so setting or removing the variable takes effect with the
  // next check.
  std::ofstream(roots) << ca.certPEM;
  ::setenv("SSL_CERT_FILE", roots.c_str(), 1);
  struct {
    const char* name;
    const fake::credential& served;
    std::string state;
    std::string_view error;
  } cases[] = {
      {"trusted, name matches", leaf, "ready", ""},
      {"trusted, other IP", elsewhere, "certificate", routerText::untrusted},
      {"trusted, expired", stale, "certificate", routerText::expired},
  };
  for (const auto& c : cases) {
    auto got = check(c.served, std::nullopt);
    EXPECT_EQ(got.State, c.state) << c.name;
    EXPECT_EQ(got.Error, c.error) << c.name;
  }
  ::unsetenv("SSL_CERT_FILE");
  // The same leaf without its root in the store is refused.
  EXPECT_EQ(check(leaf, std::nullopt).Error, routerText::untrusted);
}

// No certificate is ever presented here, so neither expired nor refused is set and the state falls
// through to "tls".
TEST_F(RouterLoginPeer, PortWithoutTLS) {
  // A service that is not TLS: it answers the client hello with a line of text and closes.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket served(io);
  // The accept completes only once await runs io below; served is captured by reference and has to
  // outlive that run.
  acceptor.async_accept(served, [&](boost::system::error_code ec) {
    if (ec) return;
    boost::system::error_code ignored;
    asio::write(served, asio::buffer(std::string("HTTP/1.0 400 Bad Request\r\n\r\n")), ignored);
    served.close();
  });
  beast::tcp_stream stream(io);
  stream.socket().connect(acceptor.local_endpoint());
  stream.expires_after(4s);
  auto start = std::chrono::steady_clock::now();
  auto got = await(io, checkTLS(context::background(), std::move(stream),
                                tlsSettings{"192.168.88.1", std::nullopt}, false));
  EXPECT_EQ(got.State, "tls");
  EXPECT_EQ(got.Error, routerText::noSecureChannel);
  // Below the 4 s deadline set above, so the failure came from the peer's answer and not from the
  // timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The full paths dial the login's IP, which must be private: they run in a network namespace
// that puts 192.168.88.1 on its loopback.
void privately(const std::function<void()>& body) {
  auto why = fake::inPrivateNetwork(body);
  // GTEST_SKIP returns from this function only, so a caller should have nothing after the call
  // that depends on the body having run.
  if (!why.empty()) GTEST_SKIP() << "private network tests skipped: " << why;
}

// Walks checkRouter and connectRouter through the same situations, since the two share their
// dialling and address rules but word the outcome differently.
TEST(RouterLoginPrivateNetwork, CheckAndConnect) {
  privately([] {
    asio::io_context io;
    auto ctx = context::background();
    fake::device router;
    // Held by pointer so that the server can be taken down midway, which leaves a port known to
    // have been in use and now closed.
    auto plain = std::make_unique<fake::server>(io, "192.168.88.1", router.asScript());
    auto l = plainLogin();
    l.Port = std::to_string(plain->port());
    EXPECT_EQ(await(io, checkRouter(ctx, l)).State, "ready");
    auto session = await(io, connectRouter(ctx, l));
    EXPECT_TRUE(session.session) << session.message;
    if (session.session) session.session->close();
    plain.reset();

    auto offline = plainLogin();
    offline.Port = l.Port;  // nothing listens there any more
    // One dead port gives two texts: offline from the check and noRoute from the login.
    auto gone = await(io, checkRouter(ctx, offline));
    EXPECT_EQ(gone.State, "offline");
    EXPECT_EQ(gone.Error, routerText::offline);
    EXPECT_EQ(await(io, connectRouter(ctx, offline)).message, routerText::noRoute);

    // Refused by the address rule, so nothing is dialled.
    auto input = secureLogin();
    input.IP = "203.0.113.8";
    auto refused = await(io, checkRouter(ctx, input));
    EXPECT_EQ(refused.State, "input");
    EXPECT_EQ(refused.Error, routerText::badAddress);

    auto expired = fake::makeCredential({.notBefore = -7200, .notAfter = -3600});
    fake::device secureRouter;
    fake::server tls(io, "192.168.88.1", secureRouter.asScript(), fake::serverTLS(expired));
    auto pinned = secureLogin();
    pinned.Port = std::to_string(tls.port());
    // The pin matches the expired certificate, so both paths refuse it for its dates. The last
    // line then covers the check and the login together: neither sent any application data.
    pinned.Pin = fake::pinOf(expired);
    auto pre = await(io, checkRouter(ctx, pinned));
    EXPECT_EQ(pre.State, "certificate");
    EXPECT_EQ(pre.Error, routerText::untrusted);
    EXPECT_EQ(await(io, connectRouter(ctx, pinned)).message, routerText::tlsFailed);
    EXPECT_EQ(tls.received(), "");
  });
}

}  // namespace
}  // namespace monitor
