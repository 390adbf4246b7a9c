#pragma once
// The udisks2 client over D-Bus (GDBus): from a disk's kernel name to its drive object, and the
// drive's SMART properties and attribute table. Every call waits at most the given time; a service
// that does not answer in time, or a bus that cannot be reached, is left alone for a minute, so a
// hung service costs one time-out per minute at most. Runs on the drive refresher, never on the
// sampler or the I/O threads.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "disks/udisks.h"

struct _GDBusConnection;
struct _GVariant;

namespace monitor {

class udisksClient {
 public:
  // address: a D-Bus address; "" for the system bus.
  udisksClient(std::string address, std::chrono::milliseconds timeout);
  ~udisksClient();
  udisksClient(const udisksClient&) = delete;
  udisksClient& operator=(const udisksClient&) = delete;

  // The service's values for the disk (kernel name such as sda); nullopt when it has no such
  // drive or interface, or does not answer.
  std::optional<udisksAta> ata(const std::string& disk);
  std::optional<udisksNvme> nvme(const std::string& disk);

 private:
  _GDBusConnection* connection();
  // The drive object of the disk's block device, or "".
  std::string drivePath(_GDBusConnection* bus, const std::string& disk);
  // Under the lock: the disk's drive object and the interface's properties (a{sv}, the caller's
  // to release); false when the service is quiet, has no such drive or interface, or fails.
  bool driveProperties(const std::string& disk, const char* interface, std::string& drive,
                       _GVariant*& properties);
  // Calls the interface's SmartGetAttributes on the drive; the reply (the caller's) or null.
  _GVariant* smartAttributes(const std::string& drive, const char* interface,
                             const char* replyType);
  void failed(bool timedOut);

  std::string address_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  _GDBusConnection* bus_ = nullptr;
  std::chrono::steady_clock::time_point quietUntil_{};
};

inline constexpr auto udisksQuiet = std::chrono::seconds(60);

}  // namespace monitor
