#pragma once
// A fake RouterOS device for the router tests: byte-exact API sentences, scripted tables and
// hostile replies, served over loopback TCP (optionally TLS) or straight from memory; plus
// in-process certificates and a private network namespace for the login rules.
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>

#include "router/router_api.h"

namespace monitor::fake {

// Length prefix as a router writes it (one to four bytes).
std::string lengthBytes(std::size_t n);
std::string word(std::string_view w);
std::string sentence(const std::vector<std::string>& words);
// A reply sentence: the reply word and "=key=value" attribute words.
std::string reply(std::string_view type, const rosRow& attributes = {});
std::string done(const rosRow& attributes = {});
std::string trap(std::string_view message = "no such command prefix");
// "!re" for each row, then "!done".
std::string table(const std::vector<rosRow>& rows);

// What the device does with one received sentence.
struct action {
  std::string bytes;
  bool stall = false;  // send bytes, then never answer again
  bool drop = false;   // send bytes, then close the connection
};
using script = std::function<action(const std::vector<std::string>& sentence)>;

// The next whole sentence from the front of buffered bytes, removing it; nullopt until complete.
std::optional<std::vector<std::string>> takeSentence(std::string& buffered);

// A RouterOS router with tables keyed by menu path ("/interface"), menus that trap, and a
// record of every command. Use as a script through asScript().
struct device {
  std::map<std::string, std::vector<rosRow>> tables;
  std::set<std::string> rejected;
  bool challenge = false;              // answer "/login" with a "ret" challenge
  bool refuseLogin = false;            // answer "/login" with a trap
  bool stallLogin = false;             // never answer "/login"
  std::optional<std::string> stallOn;  // never answer this menu
  std::vector<std::vector<std::string>> commands;
  std::function<void(device&, const std::string& path)> beforeReply;

  action answer(const std::vector<std::string>& s);
  std::vector<std::string> paths() const;  // the menu path of each command after the login
  script asScript();
};

// Serves every accepted connection with the script, plain or behind TLS.
class server {
 public:
  server(asio::io_context& io, const std::string& ip, script s,
         std::shared_ptr<asio::ssl::context> tls = nullptr);
  ~server();
  unsigned short port() const;
  std::string address() const;
  // Every application byte received (after TLS), over all connections.
  const std::string& received() const;
  int accepted() const;
  int closedByPeer() const;
  int handshakesFailed() const;

 private:
  struct state;
  std::shared_ptr<state> s_;
};

// A connection that answers from the script without sockets. chunk bounds each read, so
// replies also arrive split at awkward places.
class memoryConn : public rosConn {
 public:
  explicit memoryConn(script s, std::size_t chunk = 1 << 20) : s_(std::move(s)), chunk_(chunk) {}
  asio::awaitable<std::error_code> write(std::string_view bytes) override;
  asio::awaitable<std::pair<std::error_code, std::size_t>> readSome(char* data,
                                                                    std::size_t size) override;
  void expiresAfter(std::chrono::steady_clock::duration) override {}
  void close() override { closed_ = true; }
  const std::string& written() const { return written_; }
  int writes() const { return writes_; }
  bool closed() const { return closed_; }

 private:
  script s_;
  std::size_t chunk_;
  std::string pending_;
  std::string out_;
  std::string written_;
  int writes_ = 0;
  bool ended_ = false;
  bool closed_ = false;
};

// Certificates made with OpenSSL in-process.
struct credential {
  std::string certPEM;
  std::string keyPEM;
  std::string der;
};
struct certSpec {
  std::string ip = "192.168.88.1";  // subjectAltName IP
  long notBefore = -3600;           // seconds from now
  long notAfter = 86400;
  bool ca = false;
  const credential* issuer = nullptr;  // self-signed when null
};
credential makeCredential(const certSpec& spec);
// SHA-256 of the DER as upper-case hex pairs joined with ":".
std::string pinOf(const credential& c);
std::shared_ptr<asio::ssl::context> serverTLS(const credential& leaf);

// Runs the coroutine on io until it finishes and returns its result.
template <class T>
T await(asio::io_context& io, asio::awaitable<T> a) {
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) out.emplace(std::move(v));
    io.stop();
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// The device at 192.168.88.1 served on a loop of its own thread for at most 90 s, for a test
// that talks to it from another process; closed and joined on every way out of the test.
struct routerThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  fake::device device;
  std::unique_ptr<fake::server> server =
      std::make_unique<fake::server>(io, "192.168.88.1", device.asScript());
  std::thread thread{[this] { io.run_for(std::chrono::seconds(90)); }};

  ~routerThread() {
    read([this] {
      server.reset();
      return std::size_t(0);
    });
    work.reset();
    io.stop();
    thread.join();
  }
  // A count of the router's, read on the loop that serves it.
  template <class F>
  std::size_t read(F count) {
    std::promise<std::size_t> value;
    asio::post(io, [&] { value.set_value(count()); });
    return value.get_future().get();
  }
};

// Runs body in a child process inside a new network namespace whose loopback also carries
// 192.168.88.1/24. Returns "" when it ran (failures reported by the child fail the caller's
// test), else why it could not run.
std::string inPrivateNetwork(const std::function<void()>& body);

}  // namespace monitor::fake
