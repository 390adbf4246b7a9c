#include "router/router_module.h"

#include <cstdio>

#include "core/codec.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/module_loader.h"
#include "flows/gateways.h"
#include "router/gate.h"
#include "router/login.h"
#include "router/openwrt.h"
#include "router/wizard.h"

namespace monitor {

namespace {

// The body of a router route that no router side can serve: nullopt when it is unusable. It may
// hold a password: the request's copy is wiped here.
std::optional<json::document> routeBody(const httpRequest& req, std::size_t limit) {
  std::optional<json::document> doc;
  if (!req.bodyTooLarge && req.body.size() <= limit) doc = json::parse(req.body);
  wipe(const_cast<std::string&>(req.body));
  if (doc && !doc->is_object()) doc.reset();
  return doc;
}

std::string textOf(const json::document& doc, std::string_view key) {
  std::string out;
  if (auto* v = json::member(doc, key, true)) json::read(*v, out);
  return out;
}

bool openWrt(const json::document& doc) {
  return textOf(doc, "Protocol") == "openwrt";
}

// Login and check answers as for a router that does not answer on its port.
httpAnswer unreachableLogin(const json::document& doc) {
  json::writer w;
  w.beginObject()
      .field("Ticket", "")
      .field("Error", openWrt(doc) ? owText::noTCP : routerText::noRoute)
      .endObject();
  return httpAnswer::json(w.take());
}

httpAnswer unreachableCheck(const json::document& doc) {
  json::writer w;
  if (openWrt(doc)) {
    w.beginObject().field("Pin", "").field("Error", owText::noTCP).endObject();
  } else {
    w.beginObject()
        .field("State", "offline")
        .field("Error", routerText::offline)
        .field("LocalIP", routeSource(textOf(doc, "IP")))
        .endObject();
  }
  return httpAnswer::json(w.take());
}

// A router route's answer without a router side: the gate and the body rules as ever, then the
// route's answer for a router that does not answer.
httpAnswer unserved(const httpRequest& req, std::size_t limit,
                    httpAnswer (*unreachable)(const json::document&)) {
  if (auto refused = routerGate(req)) return *refused;
  auto body = routeBody(req, limit);
  if (!body) return invalidInput();
  return unreachable(*body);
}

}  // namespace

std::shared_ptr<routerPort> loadedRouter::side(bool make) {
  std::lock_guard lock(mu_);
  if (make && !tried_) {
    tried_ = true;
    auto made = open_();
    router_ = std::move(made.router);
    if (!router_) {
      std::fprintf(stderr, "%s\n", made.error.c_str());
      std::fflush(stderr);
    }
  }
  return router_;
}

asio::awaitable<httpAnswer> loadedRouter::routerRequest(const httpRequest& req, contextPtr ctx) {
  if (auto r = side(true)) co_return co_await r->routerRequest(req, std::move(ctx));
  co_return unserved(req, routerBodyLimit, unreachableLogin);
}

asio::awaitable<httpAnswer> loadedRouter::wizardRequest(const httpRequest& req, contextPtr ctx) {
  if (auto r = side(true)) co_return co_await r->wizardRequest(req, std::move(ctx));
  co_return unserved(req, checkBodyLimit, unreachableCheck);
}

asio::awaitable<std::optional<edgeView>> loadedRouter::directView(contextPtr ctx) {
  if (auto r = side(false)) co_return co_await r->directView(std::move(ctx));
  std::lock_guard lock(mu_);
  if (stored_.empty()) co_return std::nullopt;
  // A stored access that cannot be connected, as one whose router no longer answers.
  edgeView message;
  message.Source = "router";
  message.Error = std::string(routerText::noRoute) + std::string(wizardText::openWizard);
  co_return message;
}

bool loadedRouter::useRouter(const std::string& ticket) {
  auto r = side(false);
  return r && r->useRouter(ticket);
}

void loadedRouter::closeDirect() {
  if (auto r = side(false)) return r->closeDirect();
  std::lock_guard lock(mu_);
  stored_.clear();
}

std::string loadedRouter::savedRouter() const {
  std::shared_ptr<routerPort> r;
  {
    std::lock_guard lock(mu_);
    if (!router_) return stored_;
    r = router_;
  }
  return r->savedRouter();
}

void loadedRouter::restoreRouter(const std::string& text) {
  if (auto r = side(!text.empty())) return r->restoreRouter(text);
  std::lock_guard lock(mu_);
  stored_ = text;
}

std::shared_ptr<routerPort> moduleRouter(asio::any_io_executor ex, flowState& flows,
                                         std::optional<std::filesystem::path> keyFolder) {
  // Local: its symbols stay its own; it takes ours from the executable.
  auto module = std::make_shared<moduleEntries<routerEntries>>("monitor-router.so",
                                                               routerEntriesSymbol, false);
  return std::make_shared<loadedRouter>(
      [module, ex = std::move(ex), &flows, keyFolder = std::move(keyFolder)] {
        loadedRouter::opened out;
        if (auto* e = module->entries())
          out.router = e->open(ex, flows, keyFolder);
        else
          out.error = module->error();
        return out;
      });
}

}  // namespace monitor
