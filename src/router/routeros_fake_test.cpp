#include "router/routeros_fake_test.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/codec.h"
#include "router/sha256.h"

namespace monitor::fake {

namespace {
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);
using tcp = asio::ip::tcp;
}  // namespace

std::string lengthBytes(std::size_t n) {
  std::string out;
  if (n < 0x80) {
    out.push_back(char(n));
  } else if (n < 0x4000) {
    out.push_back(char(0x80 | (n >> 8)));
    out.push_back(char(n & 0xFF));
  } else if (n < 0x200000) {
    out.push_back(char(0xC0 | (n >> 16)));
    out.push_back(char((n >> 8) & 0xFF));
    out.push_back(char(n & 0xFF));
  } else {
    out.push_back(char(0xE0 | (n >> 24)));
    out.push_back(char((n >> 16) & 0xFF));
    out.push_back(char((n >> 8) & 0xFF));
    out.push_back(char(n & 0xFF));
  }
  return out;
}

std::string word(std::string_view w) {
  return lengthBytes(w.size()) + std::string(w);
}

std::string sentence(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += word(w);
  out.push_back('\0');
  return out;
}

std::string reply(std::string_view type, const rosRow& attributes) {
  std::vector<std::string> words{std::string(type)};
  for (const auto& [k, v] : attributes) words.push_back("=" + k + "=" + v);
  return sentence(words);
}

std::string done(const rosRow& attributes) {
  return reply("!done", attributes);
}

std::string trap(std::string_view message) {
  return reply("!trap", {{"message", std::string(message)}}) + done();
}

std::string table(const std::vector<rosRow>& rows) {
  std::string out;
  for (const auto& r : rows) out += reply("!re", r);
  return out + done();
}

std::optional<std::vector<std::string>> takeSentence(std::string& buffered) {
  std::vector<std::string> words;
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(buffered[at]); };
  for (;;) {
    if (i >= buffered.size()) return std::nullopt;
    std::size_t n = byte(i);
    std::size_t prefix = 1;
    if (n >= 0x80) {
      if (i + 1 >= buffered.size()) return std::nullopt;
      n = ((n & 0x3F) << 8) | byte(i + 1);
      prefix = 2;
    }
    if (i + prefix + n > buffered.size()) return std::nullopt;
    if (n == 0) {
      buffered.erase(0, i + 1);
      return words;
    }
    words.push_back(buffered.substr(i + prefix, n));
    i += prefix + n;
  }
}

action device::answer(const std::vector<std::string>& s) {
  commands.push_back(s);
  if (s.empty()) return {trap("empty")};
  if (s[0] == "/login") {
    if (stallLogin) return {"", true};
    if (challenge) return {done({{"ret", "ebddd18303a54111e2dea05a92ab46b4"}})};
    if (refuseLogin) return {trap("invalid user name or password (6)")};
    return {done()};
  }
  std::string path = s[0];
  if (path.ends_with("/print")) path.resize(path.size() - 6);
  if (stallOn && *stallOn == path) return {"", true};
  if (beforeReply) beforeReply(*this, path);
  if (rejected.count(path)) return {trap()};
  auto it = tables.find(path);
  return {table(it == tables.end() ? std::vector<rosRow>{} : it->second)};
}

std::vector<std::string> device::paths() const {
  std::vector<std::string> out;
  for (const auto& c : commands) {
    if (c.empty() || c[0] == "/login") continue;
    out.push_back(c[0]);
  }
  return out;
}

script device::asScript() {
  return [this](const std::vector<std::string>& s) { return answer(s); };
}

struct server::state : std::enable_shared_from_this<server::state> {
  state(asio::io_context& io, script s, std::shared_ptr<asio::ssl::context> t)
      : acceptor(io), run(std::move(s)), tls(std::move(t)) {}
  tcp::acceptor acceptor;
  script run;
  std::shared_ptr<asio::ssl::context> tls;
  std::string received;
  int accepted = 0;
  int closedByPeer = 0;
  int handshakesFailed = 0;

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    std::string pending;
    bool stalled = false;  // keeps reading, so it still sees the peer close
    char buf[16384];
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), asTuple);
      if (ec) {
        ++closedByPeer;
        co_return;
      }
      received.append(buf, n);
      if (stalled) continue;
      pending.append(buf, n);
      while (auto s = takeSentence(pending)) {
        auto a = run(*s);
        if (!a.bytes.empty()) {
          auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(a.bytes), asTuple);
          if (wec) co_return;
        }
        if (a.drop) co_return;
        if (a.stall) {
          stalled = true;
          break;
        }
      }
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    auto self = shared_from_this();
    if (!tls) {
      co_await serve(socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asTuple);
    if (ec) {
      ++handshakesFailed;
      co_return;
    }
    co_await serve(stream);
  }

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asTuple);
      if (ec) co_return;
      ++accepted;
      asio::co_spawn(acceptor.get_executor(), connection(std::move(socket)), asio::detached);
    }
  }
};

server::server(asio::io_context& io, const std::string& ip, script s,
               std::shared_ptr<asio::ssl::context> tls)
    : s_(std::make_shared<state>(io, std::move(s), std::move(tls))) {
  tcp::endpoint at(asio::ip::make_address(ip), 0);
  s_->acceptor.open(at.protocol());
  s_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  s_->acceptor.bind(at);
  s_->acceptor.listen();
  asio::co_spawn(io, s_->acceptLoop(), asio::detached);
}

server::~server() {
  boost::system::error_code ignored;
  s_->acceptor.close(ignored);
}

unsigned short server::port() const {
  return s_->acceptor.local_endpoint().port();
}
std::string server::address() const {
  return s_->acceptor.local_endpoint().address().to_string() + ":" + std::to_string(port());
}
const std::string& server::received() const {
  return s_->received;
}
int server::accepted() const {
  return s_->accepted;
}
int server::closedByPeer() const {
  return s_->closedByPeer;
}
int server::handshakesFailed() const {
  return s_->handshakesFailed;
}

asio::awaitable<std::error_code> memoryConn::write(std::string_view bytes) {
  ++writes_;
  if (closed_) co_return make_error_code(std::errc::broken_pipe);
  written_.append(bytes);
  pending_.append(bytes);
  while (!ended_) {
    auto s = takeSentence(pending_);
    if (!s) break;
    auto a = s_(*s);
    out_ += a.bytes;
    if (a.drop || a.stall) ended_ = true;
  }
  co_return std::error_code{};
}

asio::awaitable<std::pair<std::error_code, std::size_t>> memoryConn::readSome(char* data,
                                                                              std::size_t size) {
  using result = std::pair<std::error_code, std::size_t>;
  if (closed_) co_return result{make_error_code(std::errc::bad_file_descriptor), 0};
  if (out_.empty()) {
    // Nothing more will come: a real connection would wait for its deadline.
    co_return result{make_error_code(std::errc::timed_out), 0};
  }
  std::size_t n = std::min({size, chunk_, out_.size()});
  std::memcpy(data, out_.data(), n);
  out_.erase(0, n);
  co_return result{std::error_code{}, n};
}

credential makeCredential(const certSpec& spec) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  auto serial = randomBytes(8).value_or("12345678");
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 8, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), spec.notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert), spec.notAfter);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  std::string cn = spec.ca ? "Test CA" : "router";
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* issuerCert = nullptr;
  EVP_PKEY* issuerKey = key;
  if (spec.issuer) {
    BIO* b = BIO_new_mem_buf(spec.issuer->certPEM.data(), int(spec.issuer->certPEM.size()));
    issuerCert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(spec.issuer->keyPEM.data(), int(spec.issuer->keyPEM.size()));
    issuerKey = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  } else {
    X509_set_issuer_name(cert, name);
  }
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuerCert ? issuerCert : cert, cert, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (spec.ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    if (!spec.ip.empty()) add(NID_subject_alt_name, "IP:" + spec.ip);
  }
  X509_sign(cert, issuerKey, EVP_sha256());

  credential out;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  out.certPEM.assign(data, std::size_t(n));
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  n = BIO_get_mem_data(b, &data);
  out.keyPEM.assign(data, std::size_t(n));
  BIO_free(b);
  int len = i2d_X509(cert, nullptr);
  out.der.resize(std::size_t(len));
  auto* p = reinterpret_cast<unsigned char*>(out.der.data());
  i2d_X509(cert, &p);
  if (issuerCert) {
    X509_free(issuerCert);
    EVP_PKEY_free(issuerKey);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

std::string pinOf(const credential& c) {
  auto digest = sha256(c.der);
  std::string text = hex(std::string(digest.begin(), digest.end()));
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    if (i) out.push_back(':');
    out.push_back(char(std::toupper(text[i])));
    out.push_back(char(std::toupper(text[i + 1])));
  }
  return out;
}

std::shared_ptr<asio::ssl::context> serverTLS(const credential& leaf) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->use_certificate_chain(asio::buffer(leaf.certPEM));
  ctx->use_private_key(asio::buffer(leaf.keyPEM), asio::ssl::context::pem);
  return ctx;
}

std::string inPrivateNetwork(const std::function<void()>& body) {
  if (geteuid() != 0) return "needs root to create a network namespace";
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (std::system("ip link set lo up && ip addr add 192.168.88.1/24 dev lo") != 0) _exit(78);
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) {
    ADD_FAILURE() << "namespace child ended abnormally";
    return "";
  }
  int code = WEXITSTATUS(status);
  if (code == 77) return "the kernel refused a new network namespace";
  if (code == 78) return "could not configure loopback in the namespace (iproute2)";
  EXPECT_EQ(code, 0) << "a check failed inside the private network (see above)";
  return "";
}

}  // namespace monitor::fake
