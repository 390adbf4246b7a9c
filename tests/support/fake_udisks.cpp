#include "support/fake_udisks.h"

namespace monitor::testing {

using namespace std::chrono_literals;

fakeUdisks::fakeUdisks(const std::string& mode, bool withService)
    : bus_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"}) {
  auto address = bus_.readLine(10s);
  if (!address || address->empty()) return;
  if (!withService) {
    address_ = *address;
    return;
  }
  // Debian's interpreter, which has python3-dbus and python3-gi.
  service_.emplace(
      "/usr/bin/python3",
      std::vector<std::string>{MONITOR_SOURCE_DIR "/tests/support/fake_udisks2.py", mode},
      std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + *address});
  if (service_->readLine(20s) == "ready") address_ = *address;
}

std::optional<std::string> fakeUdisks::said(std::chrono::milliseconds limit) {
  if (!service_) return std::nullopt;
  return service_->readLine(limit);
}

}  // namespace monitor::testing
