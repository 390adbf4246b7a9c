#pragma once
// The router's side of the local server and of the settings file: the wizard's two POST routes,
// fresh logins staged under one-time tickets until the page hands them back, the direct router
// that the flow view reads, and the stored access with its reconnect after a restart.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/context.h"
#include "core/http.h"
#include "flows/edge_view.h"
#include "flows/flows.h"
#include "router/login.h"
#include "router/router_module.h"
#include "router/router_stats.h"

namespace monitor {

namespace wizardText {
inline constexpr std::string_view protectFailed =
    "Windows не смогла защитить пароль. Сними галочку и войди на один сеанс.";
inline constexpr std::string_view connecting = "Подключаюсь к сохранённому роутеру…";
inline constexpr std::string_view profileFailed =
    "Windows не смогла открыть профиль. Подключи роутер заново.";
inline constexpr std::string_view confirm = "Подтверди вход по API";
inline constexpr std::string_view storedFailed = "Windows не смогла открыть сохранённые данные.";
inline constexpr std::string_view interrupted = "Подключение прервано.";
inline constexpr std::string_view openWizard = " Открой мастер подключения.";
}  // namespace wizardText

// The direct-router state, every value under one lock that is never held across network traffic.
// One per program, built by its composition root. An adopted router replaces the private source
// of flows (which must outlive this); the stored access is protected with the key in keyFolder.
class directRouter : public routerPort, public std::enable_shared_from_this<directRouter> {
 public:
  using clock = std::chrono::steady_clock;
  directRouter(asio::any_io_executor ex, flowState& flows,
               std::optional<std::filesystem::path> keyFolder,
               clock::duration stageLife = std::chrono::seconds(15))
      : ex_(std::move(ex)),
        flows_(flows),
        keyFolder_(std::move(keyFolder)),
        stageLife_(stageLife) {}

  // Stages a fresh login; the ticket is 32 lower-case hex digits, valid once, for stageLife.
  std::string stageRouter(std::shared_ptr<routerSession> session);
  // The staged router becomes the current one when the ticket matches.
  bool useRouter(const std::string& ticket) override;
  // Forgets everything direct: routers, ticket, stored access, messages.
  void closeDirect() override;
  std::string savedRouter() const override;
  void restoreRouter(const std::string& text) override;
  // The flow view of the direct router; nullopt when there is none and nothing to tell.
  asio::awaitable<std::optional<edgeView>> directView(contextPtr ctx) override;

  // Handlers of POST router and POST router-check.
  asio::awaitable<httpAnswer> routerRequest(const httpRequest& req, contextPtr ctx) override;
  asio::awaitable<httpAnswer> wizardRequest(const httpRequest& req, contextPtr ctx) override;

  // Tests look at the staged session.
  std::shared_ptr<routerSession> staged() const;
  std::shared_ptr<routerSession> current() const;

 private:
  void closeLocked();

  asio::any_io_executor ex_;
  flowState& flows_;
  const std::optional<std::filesystem::path> keyFolder_;
  // Sealing and opening may wait on the session's keyring for a few seconds: never on an I/O
  // thread. One thread, so two copies of a new key are not made at once.
  asio::thread_pool sealing_{1};
  clock::duration stageLife_;
  mutable std::mutex mu_;
  std::shared_ptr<routerSession> current_;
  std::shared_ptr<routerSession> staged_;
  std::string ticket_;
  std::string stored_;
  std::string status_;
  std::string confirmIP_;
  std::string confirmPort_;
  std::uint64_t generation_ = 0;
  bool restorePending_ = false;
};

// Fills session.protectedText for a login that asked to be remembered, protected with the key in
// keyFolder.
std::error_code prepareSave(routerSession& session, const routerLogin& login,
                            const std::optional<std::filesystem::path>& keyFolder);

}  // namespace monitor
