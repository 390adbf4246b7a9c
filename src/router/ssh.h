#pragma once
// One SSH connection to a router: a TCP socket we own and the SSH client over it. Every wait of
// the client polls that socket together with a stop pipe and the connection's deadline, so a
// context hook or close() from any task ends whatever the client is doing at once.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/context.h"

namespace monitor {

class sshConnection {
 public:
  // A fresh connection that is not dialled yet; nullptr when no stop pipe can be made.
  static std::shared_ptr<sshConnection> create();
  ~sshConnection();
  sshConnection(const sshConnection&) = delete;
  sshConnection& operator=(const sshConnection&) = delete;

  // TCP over IPv4 to "a.b.c.d:port" within timeout (and the deadline, when set).
  std::error_code dial(const std::string& address, steadyClock::duration timeout);

  // Safe from any task and idempotent: wakes every wait and shuts the socket down.
  void close();
  bool isClosed() const;

  // Bounds every later wait; nullopt removes the bound.
  void setDeadline(std::optional<steadyClock::time_point> at);

  // Key exchange as user name `user`. On success hostKey holds the SHA-256 digest of the
  // server's host key in its wire encoding. Nothing about the user is sent here.
  std::error_code keyExchange(const std::string& user, std::string& hostKey);
  // Password authentication after an accepted key exchange.
  std::error_code authenticate(const std::string& password);

  // Runs command on a new exec channel. Standard output goes to sink (an error from it ends the
  // run), standard error is read and dropped. exitStatus is set when the command finished.
  std::error_code exec(std::string_view command,
                       const std::function<std::error_code(std::string_view)>& sink,
                       int& exitStatus);

 private:
  sshConnection();
  struct impl;
  std::unique_ptr<impl> p_;
};

}  // namespace monitor
