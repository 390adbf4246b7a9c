#pragma once
// Polling with a deadline, for tests that wait on something another thread or process does.
#include <chrono>
#include <thread>

namespace monitor::testing {

// Asks done every step until it is true or limit has passed; its last answer.
template <class F>
bool waitFor(F done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  for (auto until = std::chrono::steady_clock::now() + limit;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace monitor::testing
