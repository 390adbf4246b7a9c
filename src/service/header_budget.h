#pragma once
// The memory that unfinished request headers hold across all connections. Each connection's
// header may take a small share freely; what it holds beyond that comes out of one budget, so
// that many clients sending endless headers cannot drive the program's memory up together.
#include <atomic>
#include <cstddef>

namespace monitor {

class headerBudget {
 public:
  explicit headerBudget(std::size_t total) : total_(total) {}
  bool take(std::size_t n) {
    std::size_t used = used_.load();
    do {
      if (n > total_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
  }
  void give(std::size_t n) { used_.fetch_sub(n); }
  std::size_t held() const { return used_.load(); }

 private:
  const std::size_t total_;
  std::atomic<std::size_t> used_{0};
};

// What one header holds of the budget, given back when the header is read or abandoned.
class headerLease {
 public:
  headerLease(headerBudget& budget, std::size_t share) : budget_(budget), share_(share) {}
  ~headerLease() { budget_.give(held_); }
  headerLease(const headerLease&) = delete;
  headerLease& operator=(const headerLease&) = delete;

  // Whether a header of this many bytes may be held; false when the budget is spent.
  bool cover(std::size_t bytes) {
    std::size_t need = bytes > share_ ? bytes - share_ : 0;
    if (need <= held_) return true;
    if (!budget_.take(need - held_)) return false;
    held_ = need;
    return true;
  }

 private:
  headerBudget& budget_;
  const std::size_t share_;
  std::size_t held_ = 0;
};

}  // namespace monitor
