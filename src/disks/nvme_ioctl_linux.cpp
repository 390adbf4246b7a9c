/*
 * Reads the drive's health log page with one admin command, which the kernel answers straight into
 * the returned buffer.
 */
#include "disks/nvme_ioctl_linux.h"

#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>

namespace monitor {

std::optional<std::vector<std::uint8_t>> nvmeSmartLog(int fd) {
  constexpr std::uint8_t getLogPage = 0x02;
  constexpr std::uint32_t smartHealthLog = 0x02;
  constexpr std::uint32_t allNamespaces = 0xFFFFFFFF;
  std::vector<std::uint8_t> page(nvmeLogSize, 0);
  nvme_admin_cmd cmd{};
  cmd.opcode = getLogPage;
  cmd.nsid = allNamespaces;
  cmd.addr = reinterpret_cast<std::uintptr_t>(page.data());
  // Must agree with the dword count below: 512 bytes are 128 dwords, sent as 127.
  cmd.data_len = static_cast<std::uint32_t>(page.size());
  // Number of dwords minus one in bits 16-31, log identifier in bits 0-7.
  cmd.cdw10 = ((static_cast<std::uint32_t>(nvmeLogSize / 4) - 1) << 16) | smartHealthLog;
  cmd.timeout_ms = 5000;
  // Nonzero covers both a failed call, -1, and a positive NVMe status from the drive.
  if (ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd) != 0) return std::nullopt;
  return page;
}

}  // namespace monitor
