#pragma once
// A private D-Bus daemon of the test's own with the fake udisks2 (fake_udisks2.py) on it: the disk
// tests reach the SMART service there, never on the system bus.
#include <optional>
#include <string>

#include "support/child_process.h"

namespace monitor::testing {

class fakeUdisks {
 public:
  // mode "" answers every call; "hang" leaves the SMART tables unanswered. withService false
  // starts the bus alone.
  explicit fakeUdisks(const std::string& mode = "", bool withService = true);

  // The bus address once the service owns its name; "" when either could not start.
  const std::string& address() const { return address_; }
  // The next line the service printed (one per SMART table asked), nullopt when none came.
  std::optional<std::string> said(std::chrono::milliseconds limit);

 private:
  childProcess bus_;
  std::optional<childProcess> service_;
  std::string address_;
};

}  // namespace monitor::testing
