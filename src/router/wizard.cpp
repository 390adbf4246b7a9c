/*
 * Takes a router login from an HTTP request to an adopted session, and brings a stored login back
 * later. routerRequest connects, seals the login into the session if asked, and stages the session
 * under a ticket; useRouter then makes it current together with its sealed text. directView reads
 * the current router, after at most one reconnect from stored_ or a request to confirm. mu_ guards
 * this state and is released before every co_await, so generation_ tells a finished reconnect
 * whether the state changed meanwhile.
 */
#include "router/wizard.h"

#include <boost/asio/this_coro.hpp>

#include "core/codec.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/runtime.h"
#include "flows/flows.h"
#include "flows/gateways.h"
#include "router/gate.h"
#include "router/openwrt.h"
#include "router/protect.h"
#include "router/sha256.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;

constexpr auto loginTime = 11s;

httpAnswer invalidProfile() {
  return httpAnswer::text(400, "Invalid profile");
}

// Recurses through objects and arrays, so a password is overwritten wherever it sat in the body,
// even in a document that decodeLogin refuses.
void wipeDocument(json::document& v) {
  if (v.is_string())
    wipe(v.get_ref<std::string&>());
  else if (v.is_structured())
    for (auto& item : v) wipeDocument(item);
}

// The body as a login, through the route's size limit; nullopt for anything else.
std::optional<routerLogin> readBody(const httpRequest& req, std::size_t limit, bool strict) {
  if (req.bodyTooLarge || req.body.size() > limit) return std::nullopt;
  auto doc = json::parse(req.body);
  if (!doc) return std::nullopt;
  routerLogin login;
  bool ok = decodeLogin(*doc, login, strict);
  wipeDocument(*doc);
  if (!ok) {
    wipe(login.Password);
    return std::nullopt;
  }
  return login;
}

httpAnswer loginAnswer(const std::string& ticket, const std::string& error) {
  json::writer w;
  w.beginObject().field("Ticket", ticket).field("Error", error).endObject();
  return httpAnswer::json(w.take());
}

// Null when the session has no such state or holds another type, since dynamic_cast of a null
// pointer gives null.
openWrtState* openWrtOf(routerSession& s) {
  return dynamic_cast<openWrtState*>(s.ow.get());
}

// Where the user confirms a stored plain login: the access point for an OpenWrt gateway.
std::pair<std::string, std::string> confirmTarget(const routerLogin& l) {
  if (l.Protocol == "openwrt" && l.WiFi) return {l.WiFi->IP, l.WiFi->Port};
  return {l.IP, l.Port};
}

}  // namespace

std::string directRouter::stageRouter(std::shared_ptr<routerSession> session) {
  // Sixteen bytes give 32 hex digits. Without random bytes the session is closed and the empty
  // ticket returned is one that useRouter refuses.
  auto random = randomBytes(16);
  if (!random) {
    session->close();
    return {};
  }
  auto ticket = hex(*random);
  {
    std::lock_guard lock(mu_);
    if (staged_) staged_->close();
    staged_ = session;
    ticket_ = ticket;
  }
  auto timer = std::make_shared<asio::steady_timer>(ex_, stageLife_);
  // Weak pointers keep a waiting timer from prolonging the life of the router or the session. The
  // handler holds the timer itself, which would otherwise be destroyed, and its wait cancelled,
  // when this function returns.
  std::weak_ptr<directRouter> self = weak_from_this();
  std::weak_ptr<routerSession> which = session;
  timer->async_wait([timer, self, which](const boost::system::error_code&) {
    auto d = self.lock();
    auto s = which.lock();
    if (!d || !s) return;
    std::lock_guard lock(d->mu_);
    // Acts only if this very session is still staged. After an adoption, a newer login or
    // closeDirect, staged_ holds something else and the timer changes nothing.
    if (d->staged_ == s) {
      s->close();
      d->staged_.reset();
      d->ticket_.clear();
    }
  });
  return ticket;
}

bool directRouter::useRouter(const std::string& ticket) {
  std::lock_guard lock(mu_);
  // An empty ticket would equal a cleared ticket_, so it is turned away before the comparison.
  if (ticket.empty() || ticket != ticket_ || !staged_) return false;
  if (current_) current_->close();
  flows_.setNetworkSource("");
  // A reconnect still waiting on the network sees the new number when it returns, and discards its
  // session.
  ++generation_;
  restorePending_ = false;
  status_.clear();
  confirmIP_.clear();
  confirmPort_.clear();
  // Read before the move below empties staged_. A login that was not sealed has an empty text,
  // which forgets the earlier stored access.
  stored_ = staged_->protectedText;
  current_ = std::move(staged_);
  staged_.reset();
  ticket_.clear();
  return true;
}

// The caller must hold mu_: it is not recursive, so locking it again here would be undefined.
void directRouter::closeLocked() {
  ++generation_;
  restorePending_ = false;
  stored_.clear();
  status_.clear();
  confirmIP_.clear();
  confirmPort_.clear();
  if (current_) current_->close();
  if (staged_) staged_->close();
  current_.reset();
  staged_.reset();
  ticket_.clear();
}

void directRouter::closeDirect() {
  std::lock_guard lock(mu_);
  closeLocked();
}

std::string directRouter::savedRouter() const {
  std::lock_guard lock(mu_);
  return stored_;
}

// Only notes the text; the next directView makes the connection or asks for confirmation. An empty
// text cancels a pending restore.
void directRouter::restoreRouter(const std::string& text) {
  std::lock_guard lock(mu_);
  stored_ = text;
  restorePending_ = !text.empty();
}

std::shared_ptr<routerSession> directRouter::staged() const {
  std::lock_guard lock(mu_);
  return staged_;
}

std::shared_ptr<routerSession> directRouter::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

asio::awaitable<std::optional<edgeView>> directRouter::directView(contextPtr ctx) {
  // A confirmable stored login that broke asks for confirmation again.
  for (int round = 0; round < 2; ++round) {
    std::uint64_t generation = 0;
    std::string text;
    {
      std::lock_guard lock(mu_);
      if (current_ && current_->isClosed() && stored_.starts_with(confirmPrefix)) {
        current_.reset();
        restorePending_ = true;
      }
      if (!restorePending_) break;
      // Cleared under the lock, so of two simultaneous views one reconnects and the other reports
      // the connecting message.
      restorePending_ = false;
      generation = ++generation_;
      text = stored_;
      status_ = wizardText::connecting;
    }
    if (text.starts_with(confirmPrefix)) {
      auto opened =
          co_await runBlocking(sealing_, [&] { return readManualLogin(keyFolder_, text); });
      wipe(opened.login.Password);
      std::lock_guard lock(mu_);
      if (generation_ == generation) {
        if (opened.error) {
          status_ = wizardText::profileFailed;
        } else {
          status_ = wizardText::confirm;
          std::tie(confirmIP_, confirmPort_) = confirmTarget(opened.login);
        }
      }
      continue;
    }
    auto opened = co_await runBlocking(sealing_, [&] { return unprotectRouter(keyFolder_, text); });
    std::string failure;
    std::shared_ptr<routerSession> session;
    if (opened.error || !acceptStored(opened.login)) {
      failure = wizardText::storedFailed;
    } else {
      auto result = co_await connectRouter(ctx, opened.login);
      session = std::move(result.session);
      // Cancellation takes precedence over the message of connectRouter, which may only reflect
      // the connection being cut.
      failure = ctx->cancelled() ? std::string(wizardText::interrupted) : result.message;
    }
    wipe(opened.login.Password);
    std::lock_guard lock(mu_);
    // The user changed something while this was connecting. The session belongs to nobody now, so
    // it is closed instead of replacing the newer choice.
    if (generation_ != generation) {
      if (session) session->close();
      break;
    }
    current_ = std::move(session);
    if (current_)
      status_.clear();
    else
      status_ = failure + std::string(wizardText::openWizard);
    break;
  }

  std::shared_ptr<routerSession> router;
  edgeView message;
  {
    // The copied pointer keeps the session alive during read, which runs without the lock, even if
    // current_ is replaced meanwhile.
    std::lock_guard lock(mu_);
    router = current_;
    message.Error = status_;
    message.ConfirmIP = confirmIP_;
    message.ConfirmPort = confirmPort_;
  }
  if (router) co_return co_await router->read();
  if (message.Error.empty()) co_return std::nullopt;
  message.Source = "router";
  co_return message;
}

asio::awaitable<httpAnswer> directRouter::routerRequest(const httpRequest& req, contextPtr parent) {
  if (auto refused = routerGate(req)) co_return *refused;
  auto body = readBody(req, routerBodyLimit, false);
  // The body held the password; the server's copy goes now.
  wipe(const_cast<std::string&>(req.body));
  if (!body) co_return invalidInput();
  routerLogin login = std::move(*body);
  // A destructor wipes on every co_return and on an exception. It refers to login itself, so it
  // also covers stored credentials moved in below.
  struct forget {
    routerLogin& l;
    ~forget() {
      wipe(l.Password);
      if (l.WiFi) wipe(l.WiFi->Password);
    }
  } forgetLogin{login};

  if (login.ResumeLocal) {
    std::string text;
    {
      std::lock_guard lock(mu_);
      text = stored_;
    }
    auto stored = co_await runBlocking(sealing_, [&] { return readManualLogin(keyFolder_, text); });
    bool match = false;
    if (!stored.error && login.AllowUnencrypted) {
      match = login.IP == stored.login.IP && login.Port == stored.login.Port;
      if (stored.login.Protocol == "openwrt" && stored.login.WiFi)
        match =
            match || (login.IP == stored.login.WiFi->IP && login.Port == stored.login.WiFi->Port);
    }
    if (!match) {
      wipe(stored.login.Password);
      if (stored.login.WiFi) wipe(stored.login.WiFi->Password);
      co_return invalidProfile();
    }
    // Must come before the move, after which the submitted password could no longer be reached.
    wipe(login.Password);
    login = std::move(stored.login);
    // prepareSave stores the login without consent, so the consent just given is put back for
    // connectRouter.
    login.AllowUnencrypted = true;
  }

  auto ctx = parent->withTimeout(co_await asio::this_coro::executor, loginTime);
  auto result = co_await connectRouter(ctx, login);
  std::string ticket;
  std::string error = result.message;
  // Sealing needs the live session for its certificate or its access point. If it fails, the
  // session is closed and no ticket is issued, although the login itself succeeded.
  if (result.session && (login.Remember || login.SaveLocal)) {
    auto saved = co_await runBlocking(
        sealing_, [&] { return prepareSave(*result.session, login, keyFolder_); });
    if (saved) {
      result.session->close();
      result.session.reset();
      error = wizardText::protectFailed;
    }
  }
  if (result.session) ticket = stageRouter(std::move(result.session));
  ctx->cancel();
  co_return loginAnswer(ticket, error);
}

asio::awaitable<httpAnswer> directRouter::wizardRequest(const httpRequest& req, contextPtr ctx) {
  if (auto refused = routerGate(req)) co_return *refused;
  auto body = readBody(req, checkBodyLimit, true);
  if (!body) co_return invalidInput();
  json::writer w;
  if (body->Protocol == "openwrt") {
    // Only the address and port go to the SSH probe, so no credentials take part in fetching the
    // fingerprint.
    routerLogin probe;
    probe.IP = body->IP;
    probe.Port = body->Port;
    auto seen = co_await openSSH(ctx, true, probe);
    w.beginObject().field("Pin", seen.fingerprint).field("Error", seen.message).endObject();
    co_return httpAnswer::json(w.take());
  }
  auto check = co_await checkRouter(ctx, *body);
  auto local = routeSource(body->IP);
  w.beginObject()
      .field("State", check.State)
      .field("Error", check.Error)
      .field("LocalIP", local)
      .endObject();
  co_return httpAnswer::json(w.take());
}

// Chooses the stored form by protocol and flags. A gateway alone and a TLS login are stored
// without a prefix; a gateway with a connected access point and a plain API login need consent now
// and get confirmPrefix. Other combinations return errBadResponse. On an error protectedText keeps
// its previous value.
std::error_code prepareSave(routerSession& session, const routerLogin& login,
                            const std::optional<std::filesystem::path>& keyFolder) {
  // Takes its own copy, so the wipes leave the caller's login usable.
  auto seal = [&](routerLogin copy, bool prefix) -> std::error_code {
    auto sealed = protectRouter(keyFolder, copy);
    wipe(copy.Password);
    if (copy.WiFi) wipe(copy.WiFi->Password);
    if (sealed.error) return sealed.error;
    session.protectedText = (prefix ? std::string(confirmPrefix) : std::string()) + sealed.text;
    return {};
  };
  auto* ow = openWrtOf(session);
  if (login.Protocol == "openwrt" && ow && login.Remember) {
    if (!login.WiFi) return seal(login, false);
    if (!ow->ap || ow->ap->isClosed() || !login.AllowUnencrypted) return errBadResponse;
    auto copy = login;
    copy.AllowUnencrypted = false;
    return seal(std::move(copy), true);
  }
  if (login.Protocol == "api") {
    if (!login.SaveLocal || !login.AllowUnencrypted || login.Remember) return errBadResponse;
    auto copy = login;
    copy.AllowUnencrypted = false;
    return seal(std::move(copy), true);
  }
  if (!login.AllowUnencrypted && session.wire && session.wire->Conn &&
      session.wire->Conn->secure()) {
    auto der = session.wire->Conn->peerCertificate();
    if (der.empty()) return errBadResponse;
    auto digest = sha256(der);
    auto copy = login;
    // The SHA-256 of the certificate is stored as 64 hex digits, which ties later logins to the
    // certificate seen now.
    copy.Pin = hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    return seal(std::move(copy), false);
  }
  return errBadResponse;
}

}  // namespace monitor
