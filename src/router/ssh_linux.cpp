/*
 * Runs an SSH client over a socket it dials itself, with libssh in non-blocking mode. The order is
 * create, dial, keyExchange, authenticate, then exec as often as needed on the same session.
 * Whenever libssh answers "again", the step goes through impl::wait, which polls the socket and
 * the stop pipe within the deadline, and is then repeated. close() may come from another task: it
 * sets a flag, wakes the poll and shuts the socket down, but leaves freeing to the destructor.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>

#include <libssh/libssh.h>

#include "router/ssh.h"

namespace monitor {

namespace {

using std::chrono::milliseconds;

// libssh keeps no state between our calls that a short slice could lose, but it does not always
// say which direction it waits for; a bounded slice keeps a missed wake-up from stalling.
constexpr milliseconds pollSlice{50};

// The generic category lets callers compare an errno value with std::errc.
std::error_code sysError(int e) {
  return {e, std::generic_category()};
}

bool parseAddress(const std::string& address, sockaddr_in& out) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon);
  unsigned port = 0;
  auto portText = std::string_view(address).substr(colon + 1);
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535)
    return false;
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

}  // namespace

// closed, fd and the deadline may be touched from several tasks. The libssh session and exchanged
// have no lock, so dial, keyExchange, authenticate and exec must not overlap on one connection.
struct sshConnection::impl {
  // Written once by dial; close() may read it from another task at any time.
  std::atomic<int> fd{-1};
  // The byte close() writes is not read back, so this end stays readable and every later poll
  // returns at once.
  int stopRead = -1;
  int stopWrite = -1;
  std::atomic<bool> closed{false};
  std::mutex deadlineMutex;
  std::optional<steadyClock::time_point> deadline;
  ssh_session session = nullptr;
  // Set once ssh_connect has succeeded. It admits authenticate and exec, and decides whether a
  // disconnect message is due.
  bool exchanged = false;

  // The session goes first because disconnecting still uses the socket. Descriptors are closed
  // here and not in close(), so a task still polling cannot meet a reused descriptor number.
  ~impl() {
    if (session) {
      // The socket may already be shut down; the disconnect message is best effort.
      if (exchanged && !closed) ssh_disconnect(session);
      ssh_free(session);
    }
    if (fd.load() >= 0) ::close(fd.load());
    if (stopRead >= 0) ::close(stopRead);
    if (stopWrite >= 0) ::close(stopWrite);
  }

  // Returns a copy, so the mutex is not held during a poll.
  std::optional<steadyClock::time_point> currentDeadline() {
    std::lock_guard lock(deadlineMutex);
    return deadline;
  }

  // Waits until fd is ready for events, the connection is closed or the deadline passes.
  std::error_code wait(short events, std::optional<steadyClock::time_point> limit = {}) {
    if (closed) return make_error_code(std::errc::operation_canceled);
    auto until = currentDeadline();
    // The earlier of the connection's deadline and the caller's limit wins.
    if (limit && (!until || *limit < *until)) until = limit;
    int timeout = static_cast<int>(pollSlice.count());
    if (until) {
      // Rounding up turns 0.3 ms into 1 ms; rounding down would give 0 and report a timeout before
      // the deadline.
      auto left = std::chrono::ceil<milliseconds>(*until - steadyClock::now());
      if (left.count() <= 0) return make_error_code(std::errc::timed_out);
      if (left < pollSlice) timeout = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{fd.load(), events, 0}, {stopRead, POLLIN, 0}};
    // An elapsed slice and an interrupted poll also count as success below. Callers must therefore
    // retry their step and not assume that the descriptor is ready.
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return sysError(errno);
    if (closed || (fds[1].revents & POLLIN)) return make_error_code(std::errc::operation_canceled);
    return {};
  }

  // The events libssh is waiting for in its current state.
  short wanted() const {
    // POLLOUT is added just for pending output: an idle socket is usually writable, so asking for
    // it each time would make the loop spin.
    short events = POLLIN;
    if (session && (ssh_get_poll_flags(session) & SSH_WRITE_PENDING)) events |= POLLOUT;
    return events;
  }

  // A local close makes libssh calls fail too; testing the flag first reports that as cancelled
  // and not as a lost connection.
  std::error_code broken() const {
    if (closed) return make_error_code(std::errc::operation_canceled);
    return make_error_code(std::errc::connection_aborted);
  }
};

sshConnection::sshConnection() : p_(std::make_unique<impl>()) {}
sshConnection::~sshConnection() = default;

std::shared_ptr<sshConnection> sshConnection::create() {
  // The constructor is private, so make_shared cannot reach it. If the pipe fails, both ends are
  // still -1 and the destructor skips them.
  std::shared_ptr<sshConnection> c(new sshConnection());
  int pipes[2];
  if (::pipe2(pipes, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  c->p_->stopRead = pipes[0];
  c->p_->stopWrite = pipes[1];
  return c;
}

void sshConnection::close() {
  // The exchange lets one caller through. The flag is set before the wake-up, so a woken waiter
  // finds it and returns operation_canceled.
  if (p_->closed.exchange(true)) return;
  char b = 1;
  [[maybe_unused]] auto n = ::write(p_->stopWrite, &b, 1);
  if (int fd = p_->fd.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool sshConnection::isClosed() const {
  return p_->closed;
}

// wait() reads the deadline anew for each slice, so a change made during a wait takes hold at the
// next slice, within about 50 ms.
void sshConnection::setDeadline(std::optional<steadyClock::time_point> at) {
  std::lock_guard lock(p_->deadlineMutex);
  p_->deadline = at;
}

std::error_code sshConnection::dial(const std::string& address, steadyClock::duration timeout) {
  sockaddr_in sa{};
  if (!parseAddress(address, sa)) return make_error_code(std::errc::invalid_argument);
  if (p_->closed) return make_error_code(std::errc::operation_canceled);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return sysError(errno);
  // Publishing the descriptor before testing closed mirrors close(), which sets closed before
  // reading fd. Whichever runs first, at least one side sees the other.
  p_->fd = fd;
  // A close() that ran before the descriptor existed could not shut it down.
  if (p_->closed) return make_error_code(std::errc::operation_canceled);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return {};
  if (errno != EINPROGRESS) return sysError(errno);
  auto limit = steadyClock::now() + timeout;
  for (;;) {
    if (auto ec = p_->wait(POLLOUT, limit)) return ec;
    // wait() also returns after an idle slice, so a zero-timeout poll checks whether the connect
    // has finished. Error events count as well, which lets a refused connect leave the loop.
    pollfd probe{fd, POLLOUT, 0};
    if (::poll(&probe, 1, 0) > 0) break;
  }
  // A finished connect may still have failed; SO_ERROR holds the result, such as ECONNREFUSED.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return sysError(errno);
  if (err != 0) return sysError(err);
  return {};
}

std::error_code sshConnection::keyExchange(const std::string& user, std::string& hostKey) {
  auto& s = *p_;
  // Needs a dialled socket, and allows one attempt: the session stays set even after a failure.
  if (s.fd < 0 || s.session) return make_error_code(std::errc::invalid_argument);
  s.session = ssh_new();
  if (!s.session) return make_error_code(std::errc::not_enough_memory);
  // libssh uses the descriptor but leaves it open; it is closed with this connection.
  socket_t sock = s.fd.load();
  int verbosity = SSH_LOG_NOLOG;
  bool noConfig = false;
  ssh_options_set(s.session, SSH_OPTIONS_FD, &sock);
  ssh_options_set(s.session, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(s.session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // No user or system client configuration: every setting is the library's default.
  ssh_options_set(s.session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
  // Makes libssh return SSH_AGAIN instead of blocking, so all waiting happens in wait().
  ssh_set_blocking(s.session, 0);
  for (;;) {
    int rc = ssh_connect(s.session);
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) return s.broken();
    if (auto ec = s.wait(s.wanted())) return ec;
  }
  s.exchanged = true;
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s.session, &key) != SSH_OK) return s.broken();
  unsigned char* digest = nullptr;
  size_t len = 0;
  int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &digest, &len);
  ssh_key_free(key);
  if (rc != 0) return make_error_code(std::errc::protocol_error);
  // Copied because libssh owns the digest buffer, which is released next. The key is not judged
  // here; the caller must accept it before sending a password.
  hostKey.assign(reinterpret_cast<const char*>(digest), len);
  ssh_clean_pubkey_hash(&digest);
  return {};
}

std::error_code sshConnection::authenticate(const std::string& password) {
  auto& s = *p_;
  if (!s.exchanged) return make_error_code(std::errc::invalid_argument);
  for (;;) {
    // The null user name selects the one keyExchange set in the options.
    int rc = ssh_userauth_password(s.session, nullptr, password.c_str());
    if (rc == SSH_AUTH_SUCCESS) return {};
    // Denied, partial and error results all become permission_denied unless the connection was
    // closed locally.
    if (rc != SSH_AUTH_AGAIN) {
      if (s.closed) return make_error_code(std::errc::operation_canceled);
      return make_error_code(std::errc::permission_denied);
    }
    if (auto ec = s.wait(s.wanted())) return ec;
  }
}

std::error_code sshConnection::exec(std::string_view command,
                                    const std::function<std::error_code(std::string_view)>& sink,
                                    int& exitStatus) {
  auto& s = *p_;
  // Stays -1 on every failing path, so a caller can tell that no status arrived.
  exitStatus = -1;
  if (!s.exchanged) return make_error_code(std::errc::invalid_argument);
  ssh_channel ch = ssh_channel_new(s.session);
  if (!ch) return s.broken();
  // Closes and frees the channel on every return below, leaving the session usable for another
  // exec.
  struct release {
    ssh_channel ch;
    ~release() {
      ssh_channel_close(ch);
      ssh_channel_free(ch);
    }
  } guard{ch};

  for (;;) {
    int rc = ssh_channel_open_session(ch);
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) return s.broken();
    if (auto ec = s.wait(s.wanted())) return ec;
  }
  // libssh needs a terminated string, and it must live through the retries.
  std::string text(command);
  for (;;) {
    int rc = ssh_channel_request_exec(ch, text.c_str());
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) return s.broken();
    if (auto ec = s.wait(s.wanted())) return ec;
  }

  char buf[16384];
  for (;;) {
    bool progressed = false;
    // Both streams are drained: unread standard error could fill the channel's window and stall
    // the command.
    for (int stream : {0, 1}) {
      for (;;) {
        int n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, stream);
        if (n == SSH_ERROR) return s.broken();
        if (n <= 0) break;
        progressed = true;
        if (stream == 0)
          if (auto ec = sink(std::string_view(buf, static_cast<size_t>(n)))) return ec;
      }
    }
    // End of file can be flagged while bytes are still buffered, so both streams must be empty
    // before the run counts as finished.
    if (ssh_channel_is_eof(ch) && ssh_channel_poll(ch, 0) <= 0 && ssh_channel_poll(ch, 1) <= 0) {
      int status = ssh_channel_get_exit_status(ch);
      if (status >= 0) {
        exitStatus = status;
        return {};
      }
      // The end of output and the exit status travel separately; a closed channel without a
      // status means the command died by a signal.
      if (ssh_channel_is_closed(ch)) return make_error_code(std::errc::interrupted);
    }
    // Polling after a successful read could sleep although more data is already buffered in
    // libssh.
    if (!progressed)
      if (auto ec = s.wait(s.wanted())) return ec;
    if (ssh_get_status(s.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) return s.broken();
  }
}

}  // namespace monitor
