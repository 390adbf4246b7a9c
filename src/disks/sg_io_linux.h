#pragma once
// ATA SMART through SCSI ATA PASS-THROUGH (16) commands sent with SG_IO: RETURN STATUS for the
// failure prediction, READ DATA for the attribute table, and CHECK POWER MODE before either, which
// answers without spinning a disk up. The command blocks and the sense reading are pure so they
// test without a device.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "disks/smart.h"

namespace monitor {

using ataCommand = std::array<std::uint8_t, 16>;

ataCommand smartReadDataCommand();
ataCommand smartReturnStatusCommand();
ataCommand checkPowerModeCommand();

// From the sense data of RETURN STATUS: true when the disk predicts failure, false when it does
// not; nullopt when the sense holds no ATA status return descriptor or unknown register values.
std::optional<bool> smartStatusFromSense(std::span<const std::uint8_t> sense);

// The power mode in the count register that CHECK POWER MODE returns, from descriptor or fixed
// format sense; unknown when the sense holds no ATA registers, the command ended in error, or the
// value is not a defined mode.
powerMode powerModeFromSense(std::span<const std::uint8_t> sense);

// Sends the commands to fd; each part is nullopt (unknown) when its command fails.
powerMode checkPowerMode(int fd);
std::optional<bool> smartReturnStatus(int fd);
std::optional<std::vector<std::uint8_t>> smartReadData(int fd);

}  // namespace monitor
