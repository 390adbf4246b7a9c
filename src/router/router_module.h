#pragma once
// The router subsystem's boundary. On Linux everything that talks to a router (the RouterOS API
// over TCP or TLS, OpenWrt over SSH, the stored access sealed under a key from the Secret
// Service) is a module of its own, monitor-router.so, loaded the first time the program needs a
// router: a process that never talks to one never maps OpenSSL, libssh or libsecret.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/context.h"
#include "core/http.h"
#include "flows/edge_view.h"
#include "flows/flows.h"

namespace monitor {

// What the program asks of its router side: the wizard's two POST routes, the direct router the
// flow view reads, and the stored access that the settings keep.
class routerPort {
 public:
  virtual ~routerPort() = default;
  // Handlers of POST router and POST router-check.
  virtual boost::asio::awaitable<httpAnswer> routerRequest(const httpRequest& req,
                                                           contextPtr ctx) = 0;
  virtual boost::asio::awaitable<httpAnswer> wizardRequest(const httpRequest& req,
                                                           contextPtr ctx) = 0;
  // The flow view of the direct router; nullopt when there is none and nothing to tell.
  virtual boost::asio::awaitable<std::optional<edgeView>> directView(contextPtr ctx) = 0;
  // The staged router becomes the current one when the ticket matches.
  virtual bool useRouter(const std::string& ticket) = 0;
  // Forgets everything direct: routers, ticket, stored access, messages.
  virtual void closeDirect() = 0;
  // The stored access text, "" when none.
  virtual std::string savedRouter() const = 0;
  // Installs a stored access text at start; the first flow view connects it.
  virtual void restoreRouter(const std::string& text) = 0;
};

// What the module gives the program. An adopted router replaces the private source of flows
// (which must outlive it); the stored access is protected with the key in keyFolder.
struct routerEntries {
  std::shared_ptr<routerPort> (*open)(boost::asio::any_io_executor ex, flowState& flows,
                                      const std::optional<std::filesystem::path>& keyFolder);
};

// The module's one exported symbol.
inline constexpr const char* routerEntriesSymbol = "monitorRouterEntries";
extern "C" const routerEntries* monitorRouterEntries();

// The router side made on first need. Until then every question is answered as a router side
// with nothing would answer it; the routes and a stored access are the needs. When it cannot be
// made (the module is missing or does not load), the reason goes to standard error once, the
// routes answer as for a router that does not answer, and a stored access is kept as it is.
class loadedRouter : public routerPort {
 public:
  struct opened {
    std::shared_ptr<routerPort> router;  // null on failure
    std::string error;                   // why, on failure
  };
  explicit loadedRouter(std::function<opened()> open) : open_(std::move(open)) {}

  boost::asio::awaitable<httpAnswer> routerRequest(const httpRequest& req, contextPtr ctx) override;
  boost::asio::awaitable<httpAnswer> wizardRequest(const httpRequest& req, contextPtr ctx) override;
  boost::asio::awaitable<std::optional<edgeView>> directView(contextPtr ctx) override;
  bool useRouter(const std::string& ticket) override;
  void closeDirect() override;
  std::string savedRouter() const override;
  void restoreRouter(const std::string& text) override;

 private:
  // The router side; made now when make is set and it was not tried before.
  std::shared_ptr<routerPort> side(bool make);

  mutable std::mutex mu_;
  std::function<opened()> open_;
  bool tried_ = false;
  std::shared_ptr<routerPort> router_;
  std::string stored_;  // the stored access while no router side could be made
};

// The router side from monitor-router.so, made with these arguments on first need.
std::shared_ptr<routerPort> moduleRouter(boost::asio::any_io_executor ex, flowState& flows,
                                         std::optional<std::filesystem::path> keyFolder);

}  // namespace monitor
