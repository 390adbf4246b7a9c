#pragma once
// ATA SMART through SCSI ATA PASS-THROUGH (16) commands sent with SG_IO: RETURN STATUS for the
// failure prediction and READ DATA for the attribute table. The command blocks and the sense
// reading are pure so they test without a device.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace monitor {

using ataCommand = std::array<std::uint8_t, 16>;

ataCommand smartReadDataCommand();
ataCommand smartReturnStatusCommand();

// From the sense data of RETURN STATUS: true when the disk predicts failure, false when it does
// not; nullopt when the sense holds no ATA status return descriptor or unknown register values.
std::optional<bool> smartStatusFromSense(std::span<const std::uint8_t> sense);

// Sends the commands to fd; each part is nullopt when its command fails.
std::optional<bool> smartReturnStatus(int fd);
std::optional<std::vector<std::uint8_t>> smartReadData(int fd);

}  // namespace monitor
