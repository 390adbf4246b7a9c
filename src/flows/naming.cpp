#include "flows/naming.h"

#include <charconv>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace monitor {

namespace ip = boost::asio::ip;
namespace asio = boost::asio;

namespace {

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::optional<ip::address> parseAddress(std::string_view text) {
  boost::system::error_code ec;
  auto a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

bool parsePort(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc{} && p == s.data() + s.size() && v <= 65535;
}

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

}  // namespace

std::optional<destinationParts> destination(std::string_view to) {
  size_t colon = to.rfind(':');
  if (colon != std::string_view::npos && parsePort(to.substr(colon + 1))) {
    std::string_view host = to.substr(0, colon);
    std::optional<ip::address> a;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      a = parseAddress(host.substr(1, host.size() - 2));
      if (a && !a->is_v6()) a.reset();
    } else if (host.find(':') == std::string_view::npos) {
      a = parseAddress(host);
      if (a && !a->is_v4()) a.reset();
    }
    if (a) return destinationParts{unmapped(*a), std::string(to.substr(colon))};
  }
  if (auto a = parseAddress(to)) return destinationParts{unmapped(*a), ""};
  return std::nullopt;
}

std::optional<std::string> usableName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return std::nullopt;
  for (char c : name)
    if (!nameChar(c)) return std::nullopt;
  return std::string(name);
}

bool lookupWorthy(const ip::address& a) {
  if (a.is_unspecified() || a.is_loopback() || a.is_multicast()) return false;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    if (b[0] == 169 && b[1] == 254) return false;                                // link-local
    if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return false;  // broadcast
    if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168))
      return false;
    return true;
  }
  auto v6 = a.to_v6();
  if (v6.scope_id() != 0 || v6.is_link_local()) return false;
  if ((v6.to_bytes()[0] & 0xFE) == 0xFC) return false;  // unique local
  return true;
}

void resolverCache::configure(asio::any_io_executor ex, lookupFn lookup,
                              std::function<clock::time_point()> now) {
  std::lock_guard lock(mutex_);
  ex_ = std::move(ex);
  lookup_ = std::move(lookup);
  now_ = std::move(now);
}

void resolverCache::enable(bool on) {
  std::lock_guard lock(mutex_);
  if (on == enabled_) return;
  enabled_ = on;
  ++generation_;
  entries_.emplace();
}

int resolverCache::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t resolverCache::size() {
  std::lock_guard lock(mutex_);
  return entries_ ? entries_->size() : 0;
}

void resolverCache::annotate(edgeView& view) {
  std::vector<ip::address> start;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (!enabled_ || !lookup_ || !ex_) return;
    if (!entries_) entries_.emplace();
    auto& entries = *entries_;
    generation = generation_;
    const auto t = now();
    for (const auto& link : view.Links) {
      auto parts = destination(link.To);
      if (!parts || !lookupWorthy(parts->address)) continue;
      if (auto it = entries.find(parts->address); it != entries.end() && it->second.until > t) {
        if (!it->second.host.empty()) {
          if (!view.Names) view.Names.emplace();
          (*view.Names)[link.To] = it->second.host + parts->suffix;
        }
        continue;
      }
      if (running_ >= maxRunning) continue;
      if (entries.size() > sweepAbove) {
        std::erase_if(entries, [&](const auto& e) { return e.second.until < t; });
        if (entries.size() > sweepAbove) continue;
      }
      entries[parts->address] = reverseName{"", t + pendingLife};
      ++running_;
      start.push_back(parts->address);
    }
  }
  // Started outside the lock: no lookup ever runs while it is held.
  for (const auto& a : start) resolve(a, generation);
}

void resolverCache::resolve(ip::address address, std::uint64_t generation) {
  struct pending {
    explicit pending(asio::strand<asio::any_io_executor> s) : timer(std::move(s)) {}
    std::mutex m;
    bool closed = false;
    std::optional<std::vector<std::string>> names;
    asio::steady_timer timer;
  };
  auto strand = asio::make_strand(ex_);
  auto p = std::make_shared<pending>(strand);
  auto ctx = context::background();
  p->timer.expires_after(lookupLimit);
  // Ends at the answer or at the limit, whichever comes first; a later answer is dropped.
  p->timer.async_wait([this, p, ctx, address, generation](boost::system::error_code) {
    std::optional<std::vector<std::string>> names;
    {
      std::lock_guard lock(p->m);
      p->closed = true;
      names = std::move(p->names);
    }
    ctx->cancel();
    finish(address, generation, names);
  });
  lookup_(ctx, address.to_string(), [p, strand](std::optional<std::vector<std::string>> names) {
    {
      std::lock_guard lock(p->m);
      if (p->closed) return;
      p->closed = true;
      p->names = std::move(names);
    }
    asio::post(strand, [p] { p->timer.cancel(); });
  });
}

void resolverCache::finish(const ip::address& address, std::uint64_t generation,
                           const std::optional<std::vector<std::string>>& names) {
  std::lock_guard lock(mutex_);
  --running_;
  if (generation != generation_ || !names || names->empty() || !entries_) return;
  auto host = usableName(names->front());
  if (!host) return;
  (*entries_)[address] = reverseName{*host, now() + foundLife};
}

}  // namespace monitor
