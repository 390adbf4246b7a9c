#pragma once
// The local HTTP server: a loopback listener, one coroutine per connection, and the deadlines
// that keep slow or idle clients from holding connections.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "core/runtime.h"
#include "service/answer.h"
#include "service/app.h"
#include "service/handoff_blocks.h"
#include "service/header_budget.h"

namespace monitor {

struct serverLimits {
  std::chrono::milliseconds headerRead{4000};
  std::chrono::milliseconds write{16000};
  std::chrono::milliseconds idle{30000};
  // What unfinished request headers of all connections may hold together beyond a small share
  // each (the 1 MiB limit of one header stays); a header that would grow past it is refused.
  std::size_t headerBudget = 16 << 20;
};

// Held shared: the accept loop and every session keep the server alive until they end, so the
// owner may let go of it while the I/O threads still run them.
class httpServer : public std::enable_shared_from_this<httpServer> {
  struct token {};

 public:
  static std::shared_ptr<httpServer> create(runtime& rt, app& a, serverLimits limits = {});
  httpServer(token, runtime& rt, app& a, serverLimits limits);

  // Opens the IPv4 listener on 127.0.0.1 with a port the system chooses and sets `host`.
  std::error_code listen();
  // Serves until close(); onFailure gets any error other than the orderly close.
  void start(contextPtr ctx, std::function<void(const std::error_code&)> onFailure);
  // Closes the listener and every open connection at once, and ends their requests' contexts.
  void close();

  unsigned short port() const { return port_; }
  // Bytes of the header budget that unfinished headers hold now.
  std::size_t headerBytesHeld() const { return headers_.held(); }

 private:
  struct connection;
  class endWatch;
  struct listener;
  // io, which times the quiet after a load, keeps work while the accept loop runs.
  using ioWork = asio::executor_work_guard<asio::io_context::executor_type>;
  // Each takes its own share of the server: the coroutine frame keeps it alive.
  asio::awaitable<void> acceptLoop(std::shared_ptr<httpServer> self, std::shared_ptr<listener> l,
                                   ioWork work,
                                   std::function<void(const std::error_code&)> onFailure);
  // Runs on the connection's serving loop: the connection and its session are made there.
  void serve(std::shared_ptr<httpServer> self, asio::ip::tcp::socket socket,
             servingLoops::loop& home);
  // Hands an accepted connection to its loop, or to a fresh one when home was renewed meanwhile;
  // returns that loop, or nullptr when it could not be moved.
  servingLoops::loop* handOver(const std::shared_ptr<httpServer>& self,
                               asio::ip::tcp::socket socket, servingLoops::loop& home);
  // The connection counted on home is gone; a renewed loop left empty is ended.
  void release(servingLoops::loop& home);
  // Off the serving threads: ends the renewed loops left empty, then hands freed memory back.
  void endRenewedLoops();
  asio::awaitable<void> session(std::shared_ptr<httpServer> self, std::shared_ptr<connection> c);
  void ended(const std::shared_ptr<httpServer>& self, const std::shared_ptr<connection>& c);
  asio::awaitable<void> releaseWhenQuiet(std::shared_ptr<httpServer> self);

  runtime& rt_;
  app& app_;
  serverLimits limits_;
  headerBudget headers_;
  contextPtr ctx_;
  // Held here until start() hands it to the accept loop, whose frame then owns it: the
  // listener lives and dies on the accepting thread's loop, whatever outlives the server.
  std::shared_ptr<listener> listener_;
  std::weak_ptr<listener> listening_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::shared_ptr<connection>> open_;
  // Many connections were open at once since the heap was last handed back (busy_), and a
  // wait for the quiet that follows is running (settling_).
  bool busy_ = false;
  bool settling_ = false;
  answerWriter answers_;
  std::shared_ptr<handoffBlocks> handoff_ = std::make_shared<handoffBlocks>();
};

}  // namespace monitor
