#include "core/context.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace monitor {

context::hook& context::hook::operator=(hook&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::move(other.owner_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void context::hook::reset() {
  if (id_ == 0) return;
  if (auto owner = owner_.lock()) owner->remove(id_);
  id_ = 0;
  owner_.reset();
}

contextPtr context::background() {
  return std::make_shared<context>(token{});
}

contextPtr context::child() {
  auto c = std::make_shared<context>(token{});
  c->deadline_ = deadline_;
  std::weak_ptr<context> weak = c;
  c->parentHook_ = onCancel([weak] {
    if (auto alive = weak.lock()) alive->cancel();
  });
  return c;
}

contextPtr context::withTimeout(const asio::any_io_executor& ex, steadyClock::duration d) {
  auto c = child();
  auto at = steadyClock::now() + d;
  if (!c->deadline_ || at < *c->deadline_) c->deadline_ = at;
  c->timer_ = std::make_shared<asio::steady_timer>(ex, *c->deadline_);
  std::weak_ptr<context> weak = c;
  c->timer_->async_wait([weak](boost::system::error_code ec) {
    if (ec) return;
    if (auto alive = weak.lock()) alive->cancel();
  });
  return c;
}

context::~context() {
  if (timer_) asio::post(timer_->get_executor(), [t = timer_] { t->cancel(); });
}

void context::cancel() {
  std::unique_lock lock(mutex_);
  if (cancelled_.exchange(true)) return;
  // One hook at a time, each taken out just before it runs: a hook removed meanwhile never
  // runs, and one removed while running is waited for (see remove).
  runner_ = std::this_thread::get_id();
  while (!hooks_.empty()) {
    auto [id, fn] = std::move(hooks_.front());
    hooks_.pop_front();
    running_ = id;
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
    running_ = 0;
    hookDone_.notify_all();
  }
  runner_ = {};
}

bool context::cancelled() const {
  if (cancelled_.load(std::memory_order_acquire)) return true;
  return deadline_ && steadyClock::now() >= *deadline_;
}

std::optional<steadyClock::duration> context::remaining() const {
  if (!deadline_) return std::nullopt;
  auto left = *deadline_ - steadyClock::now();
  return left > steadyClock::duration::zero() ? left : steadyClock::duration::zero();
}

context::hook context::onCancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_.load()) {
      auto id = nextId_++;
      hooks_.emplace_back(id, std::move(fn));
      return hook(weak_from_this(), id);
    }
  }
  fn();
  return {};
}

void context::remove(std::uint64_t id) {
  std::function<void()> drop;  // destroyed outside the lock
  std::unique_lock lock(mutex_);
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
    if (it->first == id) {
      drop = std::move(it->second);
      hooks_.erase(it);
      return;
    }
  }
  // Taken by a cancel() on another thread: wait until it has returned. On the cancelling thread
  // itself (a hook resetting its own handle) there is nothing to wait for.
  if (running_ == id && runner_ != std::this_thread::get_id())
    hookDone_.wait(lock, [&] { return running_ != id; });
}

asio::awaitable<bool> sleepUntil(const contextPtr& ctx, steadyClock::time_point at) {
  if (ctx->cancelled()) co_return false;
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, at);
  auto stop = ctx->onCancel([ex, weak = std::weak_ptr(timer)] {
    asio::post(ex, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  });
  auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec && !ctx->cancelled();
}

asio::awaitable<bool> sleepFor(const contextPtr& ctx, steadyClock::duration d) {
  return sleepUntil(ctx, steadyClock::now() + d);
}

}  // namespace monitor
