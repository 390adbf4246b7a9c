#pragma once
// Permission checks do not hold for root: runs a test body as an unprivileged user (nobody) in a
// child process when the test runs as root, else right here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace monitor::testing {

template <class F>
void unprivileged(F body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace monitor::testing
