/*
 * Checks how sense bytes are decoded and how the command blocks are laid out, with hand-built
 * buffers and no device. The sense helper builds a descriptor-format reply, which the SMART status
 * tests alter, cut or extend; the power mode test also builds fixed-format replies. A reply cut at
 * any length has to give nullopt or unknown.
 */
#include "disks/sg_io_linux.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

using bytes = std::vector<std::uint8_t>;

// With the default length the reply is 8 header bytes plus a 14-byte descriptor, 22 in all, with
// mid at offset 17 and high at 19. A length of 4 leaves a 6-byte descriptor, so the register
// writes are skipped to stay inside it.
bytes sense(std::uint8_t mid, std::uint8_t high, std::uint8_t descriptorLength = 0x0C) {
  bytes s = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, static_cast<std::uint8_t>(2 + descriptorLength)};
  bytes d(2 + descriptorLength, 0);
  d[0] = 0x09;
  d[1] = descriptorLength;
  if (d.size() > 11) {
    d[9] = mid;
    d[11] = high;
  }
  s.insert(s.end(), d.begin(), d.end());
  return s;
}

TEST(SmartStatus, ReadsTheRegistersFromDescriptorSense) {
  EXPECT_EQ(smartStatusFromSense(sense(0x4F, 0xC2)), false);
  EXPECT_EQ(smartStatusFromSense(sense(0xF4, 0x2C)), true);
  EXPECT_EQ(smartStatusFromSense(sense(0x00, 0x00)), std::nullopt);

  bytes other = sense(0xF4, 0x2C);
  other.insert(other.begin() + 8, {0x02, 0x06, 0, 0, 0, 0, 0, 0});  // another descriptor first
  // The header's length grows from 14 to 22, so the ATA descriptor, now at offset 16, still lies
  // within the counted bytes.
  other[7] += 8;
  EXPECT_EQ(smartStatusFromSense(other), true);

  bytes fixed = sense(0xF4, 0x2C);
  // Only the response code changes, so the refusal comes from the format and not from the
  // registers.
  fixed[0] = 0x70;
  EXPECT_EQ(smartStatusFromSense(fixed), std::nullopt);
  EXPECT_EQ(smartStatusFromSense(sense(0xF4, 0x2C, 4)), std::nullopt);  // descriptor too short

  bytes cut = sense(0xF4, 0x2C);
  cut.resize(16);  // length field points past the buffer
  EXPECT_EQ(smartStatusFromSense(cut), std::nullopt);
  EXPECT_EQ(smartStatusFromSense(bytes{0x72, 0, 0}), std::nullopt);

  // Every cut of a good reply is refused without reading past it.
  const bytes full = sense(0xF4, 0x2C);
  for (std::size_t n = 0; n < full.size(); ++n) {
    bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(smartStatusFromSense(part), std::nullopt) << n;
  }
}

// CHECK POWER MODE answers in the count register, in either sense format.
TEST(PowerMode, ReadsTheCountRegister) {
  // The status is the last byte of the 22, at offset 21; 0x50 has the ERR bit (bit 0) clear and
  // 0x51 has it set.
  auto descriptor = [](std::uint8_t count, std::uint8_t status = 0x50) {
    bytes s = sense(0, 0);
    s[8 + 5] = count;
    s[8 + 13] = status;
    return s;
  };
  auto fixed = [](std::uint8_t count, std::uint8_t status = 0x50, std::uint8_t ascq = 0x1D) {
    bytes s(18, 0);
    s[0] = 0x70;
    s[2] = 0x01;
    s[4] = status;
    s[6] = count;
    // The additional length counts the bytes after offset 7: 18 - 8 = 10.
    s[7] = 10;
    s[13] = ascq;
    return s;
  };
  const struct {
    std::uint8_t count;
    powerMode mode;
  } modes[] = {{0x00, powerMode::standby}, {0x01, powerMode::standby}, {0x40, powerMode::standby},
               {0x41, powerMode::active},  {0x80, powerMode::active},  {0x83, powerMode::active},
               {0xFF, powerMode::active},  {0x02, powerMode::unknown}, {0x90, powerMode::unknown}};
  for (const auto& m : modes) {
    EXPECT_EQ(powerModeFromSense(descriptor(m.count)), m.mode) << int(m.count);
    EXPECT_EQ(powerModeFromSense(fixed(m.count)), m.mode) << int(m.count);
  }
  // The command failed (ERR set): no answer, whatever the register holds.
  EXPECT_EQ(powerModeFromSense(descriptor(0x00, 0x51)), powerMode::unknown);
  EXPECT_EQ(powerModeFromSense(fixed(0x00, 0x51)), powerMode::unknown);
  // Fixed sense about something else does not carry the registers.
  EXPECT_EQ(powerModeFromSense(fixed(0x00, 0x50, 0x00)), powerMode::unknown);
  EXPECT_EQ(powerModeFromSense(bytes{}), powerMode::unknown);
  // The uncut reply means standby, so unknown can only come from the cut; at n = 21 just the
  // status byte is gone.
  const bytes full = descriptor(0x00);
  for (std::size_t n = 0; n < full.size(); ++n) {
    bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(powerModeFromSense(part), powerMode::unknown) << n;
  }

  const auto cdb = checkPowerModeCommand();
  EXPECT_EQ(cdb[0], 0x85);
  EXPECT_EQ(cdb[1], 3 << 1);  // non-data
  EXPECT_EQ(cdb[2] & 0x20, 0x20);
  EXPECT_EQ(cdb[14], 0xE5);
}

TEST(SmartStatus, CommandBlocksCarryTheSmartSignature) {
  const auto read = smartReadDataCommand();
  const auto status = smartReturnStatusCommand();
  for (const auto& cdb : {read, status}) {
    EXPECT_EQ(cdb[0], 0x85);
    EXPECT_EQ(cdb[10], 0x4F);
    EXPECT_EQ(cdb[12], 0xC2);
    EXPECT_EQ(cdb[14], 0xB0);
  }
  // Both blocks share the SMART command byte, so the feature byte tells READ DATA (0xD0) from
  // RETURN STATUS (0xDA).
  EXPECT_EQ(read[4], 0xD0);
  EXPECT_EQ(read[6], 1);
  EXPECT_EQ(read[1], 4 << 1);
  EXPECT_EQ(status[4], 0xDA);
  EXPECT_EQ(status[2] & 0x20, 0x20);
}

}  // namespace
}  // namespace monitor
