#include "disks/sg_io_linux.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

using bytes = std::vector<std::uint8_t>;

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
  other[7] += 8;
  EXPECT_EQ(smartStatusFromSense(other), true);

  bytes fixed = sense(0xF4, 0x2C);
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

TEST(SmartStatus, CommandBlocksCarryTheSmartSignature) {
  const auto read = smartReadDataCommand();
  const auto status = smartReturnStatusCommand();
  for (const auto& cdb : {read, status}) {
    EXPECT_EQ(cdb[0], 0x85);
    EXPECT_EQ(cdb[10], 0x4F);
    EXPECT_EQ(cdb[12], 0xC2);
    EXPECT_EQ(cdb[14], 0xB0);
  }
  EXPECT_EQ(read[4], 0xD0);
  EXPECT_EQ(read[6], 1);
  EXPECT_EQ(read[1], 4 << 1);
  EXPECT_EQ(status[4], 0xDA);
  EXPECT_EQ(status[2] & 0x20, 0x20);
}

}  // namespace
}  // namespace monitor
