// The SSH side of the OpenWrt reader: address, handshake with the pinned host key, opening a
// connection bound to a context, the login with its first reading, and one reading.
#include <atomic>

#include <boost/asio/this_coro.hpp>

#include "core/codec.h"
#include "core/runtime.h"
#include "flows/flows.h"
#include "router/openwrt.h"
#include "router/wifi.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;

constexpr auto connectTimeout = 3s;
constexpr auto handshakeDeadline = 5s;
constexpr auto readingDeadline = 5s;
constexpr auto accessPointTime = 3500ms;
// "SHA256:" is 7 characters and the unpadded base64 of a 32-byte digest is 43, so a complete pin
// is 7 + 43 = 50.
constexpr std::size_t pinLength = 50;

// Passwords in copies of a login are wiped when the copy goes.
struct wipeOnExit {
  // A reference, so the caller's own string is wiped; declare the guard after that string so that
  // it is destroyed first.
  std::string& secret;
  ~wipeOnExit() { wipe(secret); }
};

// The explicit length 3 keeps the NUL in the search set: built from a plain C string the view
// would end before its first byte and forbid nothing.
bool cleanText(const std::string& s, std::size_t max) {
  return !s.empty() && s.size() <= max &&
         s.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

// The rules a login must meet before anything is dialled.
bool loginAcceptable(const routerLogin& login) {
  // Consent to an unencrypted link and an access point must come together: either one without the
  // other is refused.
  return login.Pin.size() == pinLength && login.Pin.starts_with("SHA256:") &&
         login.AllowUnencrypted == login.WiFi.has_value() && !login.SaveLocal &&
         cleanText(login.User, 256) && cleanText(login.Password, 1024);
}

}  // namespace

// One thread, so blocking jobs on a connection run one after another and a reading cannot overlap
// the handshake.
openWrtState::openWrtState() : worker(std::make_shared<asio::thread_pool>(1)) {}

openWrtState::~openWrtState() {
  if (conn) conn->close();
}

void openWrtState::close() {
  if (conn) conn->close();
  if (auto a = ap) a->close();
}

asio::awaitable<std::error_code> openWrtState::read(routerSession& session, edgeView& view) {
  co_return co_await readOpenWrt(session, *this, view);
}

std::string sshAddress(const routerLogin& login) {
  if (login.Port.empty()) return {};
  auto address = login.IP + ":" + login.Port;
  return validSource(address) ? address : std::string();
}

// The order matters: the host key is compared with the pin before authenticate gets the password.
// A finished probe returns with up false and an empty message, which openSSH passes on as its
// result.
sshHandshakeResult sshHandshake(sshConnection& conn, bool probe, const routerLogin& login) {
  sshHandshakeResult out;
  std::string hostKey;
  if (conn.keyExchange(probe ? "monitor" : login.User, hostKey)) {
    out.message = owText::noSSH;
    return out;
  }
  out.fingerprint = sshFingerprint(hostKey);
  if (probe) {
    conn.close();
    return out;
  }
  if (out.fingerprint != login.Pin) {
    // The key was refused: the password never leaves.
    conn.close();
    out.message = owText::keyChanged;
    return out;
  }
  if (conn.authenticate(login.Password)) {
    out.message = owText::loginFailed;
    return out;
  }
  out.up = true;
  return out;
}

asio::awaitable<openSSHResult> openSSH(contextPtr ctx, bool probe, routerLogin login) {
  openSSHResult out;
  wipeOnExit forget{login.Password};
  auto address = sshAddress(login);
  if (address.empty()) {
    out.message = owText::badAddress;
    co_return out;
  }
  auto state = std::make_shared<openWrtState>();
  auto conn = sshConnection::create();
  if (!conn) {
    out.message = owText::noTCP;
    co_return out;
  }
  // Shared and atomic because a cancel may come from another thread. Closing the connection is how
  // it reaches the worker thread while that is blocked.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto hook = ctx->onCancel([conn, fired] {
    fired->store(true);
    conn->close();
  });
  // Dialling and the handshake block; they run on the connection's own thread.
  sshConnection* raw = conn.get();
  // Pointers and references into this coroutine's frame stay valid for the job, since the frame is
  // suspended until the job has returned.
  const routerLogin* who = &login;
  struct step {
    bool dialled = false;
    sshHandshakeResult shake;
  };
  // Named and capturing by reference: GCC 12 destroys a coroutine argument's captures twice.
  auto job = [&raw, &who, &probe, &address] {
    step s;
    if (raw->dial(address, connectTimeout)) return s;
    s.dialled = true;
    // Set only after dialling, so the handshake has its full 5 s whatever part of the 3 s the dial
    // used.
    raw->setDeadline(steadyClock::now() + handshakeDeadline);
    s.shake = sshHandshake(*raw, probe, *who);
    return s;
  };
  auto result = co_await runBlocking(*state->worker, job);
  // Dropped before the connection is handed on: a later cancel of the login's context must not
  // close a session in use.
  hook.reset();
  out.fingerprint = result.shake.fingerprint;
  if (result.shake.up && !fired->load() && !ctx->cancelled()) {
    conn->setDeadline(std::nullopt);
    state->conn = std::move(conn);
    out.state = std::move(state);
    co_return out;
  }
  conn->close();
  // Cancellation is tested first, because closing the connection also makes the dial or handshake
  // fail and would otherwise be reported as that failure.
  if (ctx->cancelled() || fired->load())
    out.message = owText::cancelled;
  else if (!result.dialled)
    out.message = owText::noTCP;
  else
    out.message = result.shake.message;
  co_return out;
}

asio::awaitable<routerLoginResult> connectOpenWrt(contextPtr ctx, routerLogin login) {
  routerLoginResult out;
  wipeOnExit forget{login.Password};
  if (!loginAcceptable(login)) {
    out.message = owText::badLogin;
    co_return out;
  }
  std::optional<routerLogin> apLogin;
  if (login.WiFi) {
    routerLogin a;
    a.IP = login.WiFi->IP;
    a.Port = login.WiFi->Port;
    a.User = login.WiFi->User;
    a.Password = login.WiFi->Password;
    a.Protocol = "api";
    a.AllowUnencrypted = true;
    // This copy has no wipeOnExit guard, so its password is wiped by hand on the way out.
    if (!endpoint(a).message.empty() || a.IP == login.IP) {
      wipe(a.Password);
      out.message = owText::badAccessPoint;
      co_return out;
    }
    apLogin = std::move(a);
  }

  // The login is copied, not moved: openSSH wipes its own copy, and IP and Remember are still
  // needed here.
  auto opened = co_await openSSH(ctx, false, login);
  if (!opened.state) {
    out.message = opened.message;
    co_return out;
  }
  auto session = std::make_shared<routerSession>(co_await asio::this_coro::executor);
  session->address = login.IP;
  auto ow = opened.state;
  session->ow = ow;

  // The first reading also ends with the login's context, not only at its own deadline.
  auto stop = ctx->onCancel([ow] { ow->conn->close(); });
  // The view is dropped; only the error counts. The reading proves that the script runs and leaves
  // the processor counters that the next one compares with.
  edgeView first;
  auto ec = co_await session->sample(first);
  stop.reset();
  if (ec || ctx->cancelled()) {
    session->close();
    out.message = owText::noSnapshot;
    co_return out;
  }

  if (apLogin) {
    // The access point gets its own limit inside the login's context, so a slow one cannot hold up
    // the gateway for longer than 3.5 s.
    auto apCtx = ctx->withTimeout(co_await asio::this_coro::executor, accessPointTime);
    auto ap = co_await connectWiFi(apCtx, std::move(*apLogin));
    ow->ap = ap.session;
    ow->apError = ap.message;
    // A remembered login must work as a whole, so it fails here. A one-time login goes on without
    // the access point and keeps the reason in apError.
    if (!ap.session && login.Remember) {
      session->close();
      out.message = ap.message + std::string(owText::gatewayOnly);
      co_return out;
    }
  }
  if (ctx->cancelled()) {
    session->close();
    out.message = owText::connectCancelled;
    co_return out;
  }
  out.session = std::move(session);
  co_return out;
}

asio::awaitable<std::error_code> readOpenWrt(routerSession& session, openWrtState& ow,
                                             edgeView& view) {
  auto conn = ow.conn;
  if (!conn || conn->isClosed()) co_return errBadResponse;
  conn->setDeadline(steadyClock::now() + readingDeadline);
  struct run {
    std::error_code error;
    // Starts at -1 so that a run which never reports an exit status is not taken for success.
    int status = -1;
    limitedSnapshot out;
  };
  sshConnection* raw = conn.get();
  auto job = [&raw] {
    run x;
    x.error = raw->exec(
        snapshotScript, [&x](std::string_view chunk) { return x.out.Write(chunk).second; },
        x.status);
    return x;
  };
  auto r = co_await runBlocking(*ow.worker, job);
  conn->setDeadline(std::nullopt);
  if (r.error) co_return r.error;
  if (r.status != 0) co_return errBadResponse;

  // Taken before the access point is asked, so the time that takes does not stretch the interval
  // the rates are computed over.
  auto now = std::chrono::steady_clock::now();
  co_await updateRadio(ow, now);
  co_return decodeOpenWrt(session, ow, now, r.out.buf, view);
}

}  // namespace monitor
