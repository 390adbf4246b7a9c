/*
 * Checks a login profile, dials the router and turns the open connection into a RouterOS session,
 * or says why it cannot. connectRouter goes through endpoint, dialRouter and loginRouter and stops
 * at the first refusal; checkRouter takes the same road without credentials and ends in checkTLS.
 * On both TLS paths the verify callback of tlsConnection writes into a shared verdict, which is
 * read after the handshake to choose the outcome. A cancelled context works through hooks that
 * cancel the dial or close the link, so the pending operation fails and the coroutine unwinds
 * normally.
 */
#include "router/login.h"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "core/codec.h"
#include "flows/edge_view.h"

namespace monitor {

namespace {

// Makes co_await yield the error code in a tuple instead of throwing, so network failures are
// ordinary return paths.
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);
namespace ssl = asio::ssl;

// Strict dotted IPv4: four decimal parts 0-255 without leading zeros.
std::optional<std::uint32_t> dottedIPv4(std::string_view text) {
  std::uint32_t out = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    unsigned value = 0;
    // The three-digit cap keeps value at 999 or less; a fourth digit stays unread and fails the
    // dot or end check below.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + unsigned(text[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
    out = (out << 8) | value;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

bool privateAddress(std::uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168);
}

// Decimal digits only (no sign), 1 to 65535.
std::optional<unsigned> parsePort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
    // Tested after each digit, so value never passes 655359 and a long digit string cannot wrap.
    // Leading zeros are accepted.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return value;
}

// Length in bytes of a white-space code point at the start (forward) or end of s; 0 if none.
std::size_t spaceAt(std::string_view s, bool atEnd) {
  static constexpr std::string_view spaces[] = {" ",
                                                "\t",
                                                "\n",
                                                "\v",
                                                "\f",
                                                "\r",
                                                "\xC2\x85",
                                                "\xC2\xA0",
                                                "\xE1\x9A\x80",
                                                "\xE2\x80\x80",
                                                "\xE2\x80\x81",
                                                "\xE2\x80\x82",
                                                "\xE2\x80\x83",
                                                "\xE2\x80\x84",
                                                "\xE2\x80\x85",
                                                "\xE2\x80\x86",
                                                "\xE2\x80\x87",
                                                "\xE2\x80\x88",
                                                "\xE2\x80\x89",
                                                "\xE2\x80\x8A",
                                                "\xE2\x80\xA8",
                                                "\xE2\x80\xA9",
                                                "\xE2\x80\xAF",
                                                "\xE2\x81\x9F",
                                                "\xE3\x80\x80"};
  // No entry begins or ends with another one, so at most one can match and the order does not
  // matter.
  for (auto sp : spaces) {
    if (atEnd ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  }
  return 0;
}

bool hasControl(std::string_view s) {
  // The explicit length is needed: a view made from the literal alone would stop at its leading
  // NUL and hold nothing.
  return s.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

// Separators are dropped wherever they stand, so groups may be uneven; other characters stay and
// fail the length or hex check in parsePin.
std::string pinHexDigits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ':' && c != ' ') digits.push_back(c);
  }
  return digits;
}

// The leaf checks of a pinned connection: validity now, SHA-256 of the DER.
bool pinMatches(X509* leaf, const pinBytes& pin) {
  if (!leaf) return false;
  // X509_cmp_current_time returns 0 on a time it cannot read, so the comparisons here and below
  // refuse that as well as a wrong date.
  if (X509_cmp_current_time(X509_get0_notBefore(leaf)) >= 0) return false;
  if (X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(leaf, EVP_sha256(), digest, &length) != 1 || length != pin.size()) return false;
  return std::memcmp(digest, pin.data(), pin.size()) == 0;
}

// The first i2d_X509 call only measures. The second writes and advances the pointer it is given,
// hence the separate p.
std::string derOf(X509* cert) {
  if (!cert) return {};
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) return {};
  std::string out(std::size_t(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(cert, &p);
  return out;
}

// What the verify callback saw; kept apart from OpenSSL's own error, which reports only the
// last failure and would hide an expiry behind an untrusted issuer.
struct verdict {
  // Keeps the first pin result, because OpenSSL can call back several times for one leaf.
  bool pinChecked = false;
  bool pinOK = false;
  // Set by the call that reports the leaf as verified; an error reported after it is refused at
  // once.
  bool leafDone = false;
  bool expired = false;
  bool refused = false;
};

class tlsConnection final : public tlsConn, public std::enable_shared_from_this<tlsConnection> {
 public:
  tlsConnection(beast::tcp_stream stream, const tlsSettings& tls, std::shared_ptr<ssl::context> ctx)
      : ctx_(std::move(ctx)),
        stream_(std::move(stream), *ctx_),
        settings_(tls),
        home_(stream_.get_executor()) {}

  asio::awaitable<std::error_code> handshake() override {
    SSL* s = stream_.native_handle();
    if (!settings_.pin) {
      // Ordinary verification of the chain and of the IP as the server name. No SNI: the name
      // is an address, which the extension does not carry.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), settings_.serverName.c_str());
    }
    stream_.set_verify_mode(ssl::verify_peer);
    // The callback shares the verdict and copies the pin, so it depends on neither this
    // coroutine's frame nor the connection object.
    auto state = verdict_;
    std::optional<pinBytes> pin = settings_.pin;
    stream_.set_verify_callback([state, pin](bool preverified, ssl::verify_context& vc) {
      X509_STORE_CTX* sc = vc.native_handle();
      int depth = X509_STORE_CTX_get_error_depth(sc);
      if (pin) {
        // The pin replaces chain and name checks: only the leaf counts.
        if (depth != 0) return true;
        if (!state->pinChecked) {
          state->pinChecked = true;
          state->pinOK = pinMatches(X509_STORE_CTX_get0_cert(sc), *pin);
        }
        // Returning true overrides whatever OpenSSL objected to, which is how a self-signed
        // certificate passes with the right pin.
        return state->pinOK;
      }
      if (!preverified) {
        int err = X509_STORE_CTX_get_error(sc);
        // An expired self-signed leaf shows the path: the unknown issuer sets refused and returns
        // true, the expiry sets expired and returns true, then the verified call at depth 0
        // returns false.
        state->refused = true;
        if (err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID) {
          state->expired = true;
        }
        // Keep going so every error of the chain is seen; the leaf's final call refuses.
        return !state->leafDone;
      }
      if (depth == 0) {
        state->leafDone = true;
        return !state->refused;
      }
      return true;
    });
    auto [ec] = co_await stream_.async_handshake(ssl::stream_base::client, asTuple);
    // Tested before ec, since a refused pin also makes the handshake itself fail and callers need
    // errBadResponse to tell the two apart.
    if (settings_.pin && state->pinChecked && !state->pinOK) co_return errBadResponse;
    if (ec) co_return ec;
    X509* leaf = SSL_get0_peer_certificate(s);
    if (settings_.pin && (!leaf || !state->pinOK)) co_return errBadResponse;
    // Should OpenSSL ever finish without the leaf's final call, a refusal still stands.
    if (!settings_.pin && state->refused) co_return errBadResponse;
    // The leaf pointer is borrowed from the SSL object, so its bytes are copied out for
    // peerCertificate.
    leaf_ = derOf(leaf);
    co_return std::error_code{};
  }

  // Stays false on a pinned connection, as does refused: the pin branch of the callback returns
  // before either is written.
  bool expired() const override { return verdict_->expired; }
  bool refused() const override { return verdict_->refused; }

  asio::awaitable<std::error_code> write(std::string_view bytes) override {
    return writeAllTo(stream_, bytes);
  }

  asio::awaitable<std::pair<std::error_code, std::size_t>> readSome(char* data,
                                                                    std::size_t size) override {
    return readSomeFrom(stream_, data, size);
  }

  void expiresAfter(std::chrono::steady_clock::duration d) override {
    stream_.next_layer().expires_after(d);
  }

  // Runs on the stream's executor; the TCP shutdown makes a pending TLS read or write fail.
  void close() override {
    // The captured shared pointer keeps the connection alive until the posted work has run, so a
    // caller may drop its own right after close. Nothing is closed until the executor runs.
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      auto& tcp = self->stream_.next_layer();
      boost::system::error_code ignored;
      tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      tcp.close();
    });
  }

  std::string peerCertificate() const override { return leaf_; }
  std::optional<asio::any_io_executor> executor() const override { return home_; }
  bool secure() const override { return true; }

 private:
  // Must stay ahead of stream_, which is built on *ctx_; home_ in turn is read from stream_.
  // Members are initialised in declaration order.
  std::shared_ptr<ssl::context> ctx_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  tlsSettings settings_;
  asio::any_io_executor home_;
  std::shared_ptr<verdict> verdict_ = std::make_shared<verdict>();
  std::string leaf_;
};

std::shared_ptr<ssl::context> clientContext(bool systemRoots) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  if (systemRoots) {
    // A failed load is not reported here: without roots no chain can be completed, and ordinary
    // verification refuses the certificate.
    boost::system::error_code ignored;
    ctx->set_default_verify_paths(ignored);
  }
  return ctx;
}

routerLoginResult failure(std::string_view message) {
  return routerLoginResult{nullptr, std::string(message)};
}

}  // namespace

std::optional<pinBytes> parsePin(std::string_view text) {
  auto digits = pinHexDigits(text);
  if (digits.size() != 64) return std::nullopt;
  auto bytes = unhex(digits);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  pinBytes pin{};
  std::memcpy(pin.data(), bytes->data(), pin.size());
  return pin;
}

bool privateIPv4(std::string_view text) {
  auto a = dottedIPv4(text);
  return a && privateAddress(*a);
}

routerAddress routerEndpoint(const routerLogin& login) {
  routerAddress out;
  auto port = parsePort(login.Port);
  if (!privateIPv4(login.IP) || !port) {
    out.message = routerText::badAddress;
    return out;
  }
  std::string address = login.IP + ":" + login.Port;
  if (login.Protocol == "api") {
    // A plain profile may carry none of the API-SSL options. The port is compared as a number, so
    // 08729 is caught too.
    if (!login.Pin.empty() || login.Remember || *port == 8729) {
      out.message = routerText::plainOptions;
      return out;
    }
    out.address = std::move(address);
    return out;
  }
  // An empty protocol counts as API-SSL.
  if (login.Protocol != "api-ssl" && !login.Protocol.empty()) {
    out.message = routerText::badProtocol;
    return out;
  }
  tlsSettings tls{login.IP, std::nullopt};
  if (!login.Pin.empty()) {
    tls.pin = parsePin(login.Pin);
    if (!tls.pin) {
      out.message = routerText::badPin;
      return out;
    }
  }
  // Filled in only after the last check, so a result with a message carries neither an address nor
  // TLS settings.
  out.address = std::move(address);
  out.tls = std::move(tls);
  return out;
}

routerAddress endpoint(const routerLogin& login) {
  const auto& user = login.User;
  const auto& password = login.Password;
  // Limits count bytes, not characters. White space is refused only at the ends of the user name
  // and not at all in the password.
  bool userOK = !user.empty() && user.size() <= 256 && spaceAt(user, false) == 0 &&
                spaceAt(user, true) == 0 && !hasControl(user);
  bool passwordOK = !password.empty() && password.size() <= 1024 && !hasControl(password);
  routerAddress out;
  if (!userOK || !passwordOK) {
    out.message = routerText::badCredentials;
    return out;
  }
  bool plain = login.Protocol == "api";
  if (login.SaveLocal && !plain) {
    out.message = routerText::badKind;
    return out;
  }
  // Consent has to agree with the protocol both ways: plain API without it and API-SSL with it are
  // both refused.
  if (login.AllowUnencrypted != plain) {
    out.message = routerText::needConsent;
    return out;
  }
  return routerEndpoint(login);
}

std::shared_ptr<tlsConn> tlsConn::make(beast::tcp_stream stream, const tlsSettings& tls) {
  // System roots are loaded only without a pin, because the pin check ignores the chain.
  return std::make_shared<tlsConnection>(std::move(stream), tls, clientContext(!tls.pin));
}

asio::awaitable<std::optional<beast::tcp_stream>> dialRouter(contextPtr ctx,
                                                             std::string_view address,
                                                             std::chrono::milliseconds timeout) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) co_return std::nullopt;
  // Only a literal IPv4 address gets through, so dialling never involves a name lookup.
  auto ip = dottedIPv4(address.substr(0, colon));
  auto port = parsePort(address.substr(colon + 1));
  if (!ip || !port) co_return std::nullopt;
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_shared<beast::tcp_stream>(ex);
  std::weak_ptr<beast::tcp_stream> weak = stream;
  // The hook holds a weak pointer and posts, so the stream is touched on its executor and only
  // while it still exists.
  auto hook = ctx->onCancel([weak, ex] {
    asio::post(ex, [weak] {
      if (auto s = weak.lock()) s->cancel();
    });
  });
  stream->expires_after(timeout);
  asio::ip::tcp::endpoint to(asio::ip::address_v4(*ip), static_cast<unsigned short>(*port));
  auto [ec] = co_await stream->async_connect(to, asTuple);
  hook.reset();
  // The context is asked as well, because a cancel can arrive after the connect has already
  // succeeded.
  if (ec || ctx->cancelled()) co_return std::nullopt;
  // The dial deadline would otherwise stay armed on the returned stream; callers set their own.
  stream->expires_never();
  std::optional<beast::tcp_stream> out(std::move(*stream));
  // Drops the reference held here, so a cancel already posted finds nothing and leaves the
  // moved-out stream alone.
  stream.reset();
  co_return out;
}

// Takes the profile by reference, so the caller must keep it alive until the coroutine has
// finished. The order is fixed: transport accepted, then "/login", then the first reading.
asio::awaitable<routerLoginResult> loginRouter(contextPtr ctx, beast::tcp_stream conn,
                                               std::optional<tlsSettings> tls,
                                               const routerLogin& login) {
  bool plain = login.Protocol == "api";
  std::shared_ptr<rosConn> link;
  std::shared_ptr<tlsConn> secure;
  if (!plain && tls) {
    secure = tlsConn::make(std::move(conn), *tls);
    link = secure;
  } else {
    link = plainConn(std::move(conn));
  }
  auto fired = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<rosConn> weak = link;
  auto hook = ctx->onCancel([weak, fired] {
    fired->store(true);
    if (auto l = weak.lock()) l->close();
  });
  // Set once and not renewed here, so handshake, login and first reading share these 8 seconds.
  link->expiresAfter(std::chrono::seconds(8));
  auto fail = [&](std::string_view message) {
    link->close();
    return failure(message);
  };

  if (plain) {
    // Repeated because this function can be entered with an open connection and an unchecked
    // profile; nothing has been written yet.
    auto again = endpoint(login);
    if (!again.message.empty() || again.tls) co_return fail(routerText::plainRecheck);
  } else {
    if (!secure) co_return fail(routerText::noTLSSettings);
    if (co_await secure->handshake()) co_return fail(routerText::tlsFailed);
  }

  auto wire = std::make_unique<rosWire>(link);
  std::vector<std::string> words{"/login", "=name=" + login.User, "=password=" + login.Password};
  auto answer = co_await wire->run(std::move(words));
  // A cancel during "/login" closes the link and ends here as well, with loginFailed rather than
  // cancelled.
  if (answer.error) co_return fail(routerText::loginFailed);

  auto session = std::make_shared<routerSession>(co_await asio::this_coro::executor);
  session->wire = std::move(wire);
  session->address = login.IP;
  edgeView first;
  // The first reading doubles as the test of read rights. The wire now belongs to the session, so
  // failures from here on close the session.
  if (co_await session->sample(first)) {
    session->close();
    co_return failure(routerText::readFailed);
  }
  // Unhooks first and looks afterwards: a cancel that came during the reading is seen here, and
  // the session is closed instead of returned.
  hook.reset();
  if (fired->load() || ctx->cancelled()) {
    session->close();
    co_return failure(routerText::cancelled);
  }
  co_return routerLoginResult{std::move(session), {}};
}

asio::awaitable<routerLoginResult> connectRouter(contextPtr ctx, routerLogin login) {
  // Branches off before the Wi-Fi check, since only an OpenWrt profile may carry a second login.
  if (login.Protocol == "openwrt") co_return co_await connectOpenWrt(ctx, std::move(login));
  routerLoginResult result;
  if (login.WiFi) {
    result = failure(routerText::badProfile);
  } else if (auto ep = endpoint(login); !ep.message.empty()) {
    result = failure(ep.message);
  } else if (auto conn = co_await dialRouter(ctx, ep.address, std::chrono::seconds(3)); !conn) {
    result = failure(routerText::noRoute);
  } else {
    result = co_await loginRouter(ctx, std::move(*conn), ep.tls, login);
  }
  // Refusals and success both come through here. The wipe has to follow loginRouter, which reads
  // the password through a reference.
  wipe(login.Password);
  co_return result;
}

asio::awaitable<routerCheck> checkRouter(contextPtr ctx, routerLogin login) {
  wipe(login.Password);
  auto ep = routerEndpoint(login);
  if (!ep.message.empty()) co_return routerCheck{"input", ep.message};
  auto conn = co_await dialRouter(ctx, ep.address, std::chrono::seconds(3));
  if (!conn) co_return routerCheck{"offline", std::string(routerText::offline)};
  // Replaces the dial deadline and also bounds the handshake, as checkTLS sets none of its own.
  conn->expires_after(std::chrono::seconds(4));
  // For plain API a reachable port is the whole check, so it closes without sending anything.
  if (!ep.tls) {
    boost::system::error_code ignored;
    conn->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    conn->close();
    co_return routerCheck{"ready", ""};
  }
  co_return co_await checkTLS(ctx, std::move(*conn), *ep.tls, !login.Pin.empty());
}

asio::awaitable<routerCheck> checkTLS(contextPtr ctx, beast::tcp_stream conn,
                                      const tlsSettings& tls, bool pinGiven) {
  auto secure = tlsConn::make(std::move(conn), tls);
  std::weak_ptr<tlsConn> weak = secure;
  auto hook = ctx->onCancel([weak] {
    if (auto s = weak.lock()) s->close();
  });
  auto ec = co_await secure->handshake();
  hook.reset();
  secure->close();
  if (!ec) co_return routerCheck{"ready", ""};
  // Asked first, because an expired certificate also counts as refused and would get the more
  // general text.
  if (secure->expired()) co_return routerCheck{"certificate", std::string(routerText::expired)};
  // A pinned connection never sets refused, so its refusal is recognised by the error code
  // together with pinGiven.
  if (secure->refused() || (ec == errBadResponse && pinGiven)) {
    co_return routerCheck{"certificate", std::string(routerText::untrusted)};
  }
  co_return routerCheck{"tls", std::string(routerText::noSecureChannel)};
}

}  // namespace monitor
