// libFuzzer entry for the sensor export parsers: the first byte picks the layout, the rest is
// the export. "now" is taken from the export's own time field so that entries get parsed.
#include <algorithm>
#include <cstring>

#include "telemetry/sensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  if (size < 1) return 0;
  bool hwinfo = data[0] & 1;
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data + 1), size - 1);
  auto l = layout(bytes, hwinfo);
  if (l.valid && l.bytes() > 8'388'608) __builtin_trap();
  std::int64_t t = 0;
  if (bytes.size() >= exportHeaderSize) {
    if (hwinfo) {
      std::memcpy(&t, bytes.data() + 12, 8);
    } else {
      std::uint32_t u = 0;
      std::memcpy(&u, bytes.data() + 20, 4);
      t = u;
    }
  }
  // Within the range of the clock's nanoseconds.
  t = std::clamp<std::int64_t>(t, 0, std::int64_t{1} << 32);
  sensorScratch s;
  parseSensors(s, bytes, hwinfo, std::chrono::system_clock::time_point{} + std::chrono::seconds(t));
  sensorName(bytes);
  return 0;
}
