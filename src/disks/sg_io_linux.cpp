#include "disks/sg_io_linux.h"

#include <algorithm>

#include <scsi/sg.h>
#include <sys/ioctl.h>

namespace monitor {

namespace {

constexpr std::uint8_t ataPassThrough16 = 0x85;
constexpr std::uint8_t smartCommand = 0xB0;
constexpr std::uint8_t smartReadFeature = 0xD0;
constexpr std::uint8_t smartReturnStatusFeature = 0xDA;
constexpr std::uint8_t checkPowerModeOpcode = 0xE5;
constexpr std::uint8_t protocolNonData = 3;
constexpr std::uint8_t protocolPioIn = 4;

ataCommand smartCdb(std::uint8_t feature, std::uint8_t protocol, std::uint8_t flags,
                    std::uint8_t count) {
  ataCommand cdb{};
  cdb[0] = ataPassThrough16;
  cdb[1] = static_cast<std::uint8_t>(protocol << 1);
  cdb[2] = flags;
  cdb[4] = feature;
  cdb[6] = count;
  cdb[10] = 0x4F;  // LBA mid and high carry the SMART signature
  cdb[12] = 0xC2;
  cdb[14] = smartCommand;
  return cdb;
}

// Returns the SCSI status; sense and data are filled by the kernel.
bool sendCommand(int fd, ataCommand cdb, std::span<std::uint8_t> data,
                 std::span<std::uint8_t> sense, int& status, std::size_t& senseLength) {
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = cdb.data();
  io.cmd_len = static_cast<unsigned char>(cdb.size());
  io.dxfer_direction = data.empty() ? SG_DXFER_NONE : SG_DXFER_FROM_DEV;
  io.dxferp = data.empty() ? nullptr : data.data();
  io.dxfer_len = static_cast<unsigned>(data.size());
  io.sbp = sense.data();
  io.mx_sb_len = static_cast<unsigned char>(sense.size());
  io.timeout = 5000;
  if (ioctl(fd, SG_IO, &io) != 0) return false;
  status = io.masked_status;
  senseLength = std::min<std::size_t>(io.sb_len_wr, sense.size());
  if (io.host_status != 0 || (io.driver_status & 0x07) != 0) return false;
  if (!data.empty() && io.resid != 0) return false;  // short transfer
  return true;
}

}  // namespace

ataCommand smartReadDataCommand() {
  // From the device, length in sectors, taken from the sector count field.
  return smartCdb(smartReadFeature, protocolPioIn, 0x0E, 1);
}

ataCommand smartReturnStatusCommand() {
  // Check condition asks for the ATA registers back in the sense data.
  return smartCdb(smartReturnStatusFeature, protocolNonData, 0x20, 0);
}

ataCommand checkPowerModeCommand() {
  ataCommand cdb{};
  cdb[0] = ataPassThrough16;
  cdb[1] = static_cast<std::uint8_t>(protocolNonData << 1);
  cdb[2] = 0x20;  // check condition: the count register comes back in the sense
  cdb[14] = checkPowerModeOpcode;
  return cdb;
}

namespace {

struct ataRegisters {
  std::uint8_t count = 0;
  std::uint8_t mid = 0;  // LBA bits 15:8 and 23:16, which carry the SMART verdict
  std::uint8_t high = 0;
  std::uint8_t status = 0;
};

// The ATA status return descriptor of descriptor-format sense.
std::optional<ataRegisters> descriptorRegisters(std::span<const std::uint8_t> sense) {
  const std::size_t end = std::min<std::size_t>(sense.size(), 8 + sense[7]);
  std::size_t at = 8;
  while (at + 2 <= end) {
    const std::size_t length = 2 + sense[at + 1];
    if (at + length > end) return std::nullopt;
    if (sense[at] == 0x09 && length >= 14) {
      return ataRegisters{sense[at + 5], sense[at + 9], sense[at + 11], sense[at + 13]};
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<ataRegisters> senseRegisters(std::span<const std::uint8_t> sense) {
  if (sense.size() < 8) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (code == 0x72 || code == 0x73) return descriptorRegisters(sense);
  // Fixed format carries them only with "ATA pass through information available".
  if ((code == 0x70 || code == 0x71) && sense.size() >= 14 && sense[12] == 0x00 &&
      sense[13] == 0x1D) {
    return ataRegisters{sense[6], sense[10], sense[11], sense[4]};
  }
  return std::nullopt;
}

}  // namespace

powerMode powerModeFromSense(std::span<const std::uint8_t> sense) {
  auto regs = senseRegisters(sense);
  if (!regs || (regs->status & 0x01) != 0) return powerMode::unknown;  // ERR: not answered
  switch (regs->count) {
    case 0x00:  // standby
    case 0x01:  // the deeper standby of extended power conditions
    case 0x40:  // NV cache power mode with the spindle spun down
      return powerMode::standby;
    case 0x41:  // NV cache power mode with the spindle turning
    case 0x80:  // idle, and its extended variants
    case 0x81:
    case 0x82:
    case 0x83:
    case 0xFF:  // active or idle
      return powerMode::active;
    default:
      return powerMode::unknown;
  }
}

std::optional<bool> smartStatusFromSense(std::span<const std::uint8_t> sense) {
  if (sense.size() < 8) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (code != 0x72 && code != 0x73) return std::nullopt;  // only descriptor format holds them
  auto regs = descriptorRegisters(sense);
  if (!regs) return std::nullopt;
  if (regs->mid == 0x4F && regs->high == 0xC2) return false;
  if (regs->mid == 0xF4 && regs->high == 0x2C) return true;
  return std::nullopt;
}

namespace {

// A non-data command answered in the sense (check condition is the expected outcome): the sense
// bytes the kernel wrote, empty when none came.
std::span<const std::uint8_t> senseAnswer(int fd, ataCommand cdb,
                                          std::array<std::uint8_t, 64>& sense) {
  int status = 0;
  std::size_t senseLength = 0;
  sendCommand(fd, cdb, {}, sense, status, senseLength);
  return std::span<const std::uint8_t>(sense).first(senseLength);
}

}  // namespace

std::optional<bool> smartReturnStatus(int fd) {
  std::array<std::uint8_t, 64> sense{};
  auto answer = senseAnswer(fd, smartReturnStatusCommand(), sense);
  if (answer.empty()) return std::nullopt;
  return smartStatusFromSense(answer);
}

powerMode checkPowerMode(int fd) {
  std::array<std::uint8_t, 64> sense{};
  return powerModeFromSense(senseAnswer(fd, checkPowerModeCommand(), sense));
}

std::optional<std::vector<std::uint8_t>> smartReadData(int fd) {
  std::vector<std::uint8_t> data(512, 0);
  std::array<std::uint8_t, 64> sense{};
  int status = 0;
  std::size_t senseLength = 0;
  if (!sendCommand(fd, smartReadDataCommand(), data, sense, status, senseLength)) {
    return std::nullopt;
  }
  if (status != 0) return std::nullopt;
  return data;
}

}  // namespace monitor
