/*
 * Builds byte images of sensor exports for tests to feed to the parser. A test fills an
 * exportWriter with rows and header overrides, and bytes() lays out the header and then the rows
 * at the offsets that layout() and parseSensors() read. The overrides go into the header
 * unchecked, so damaged exports can be made too.
 */
#pragma once
// Export bytes in the sensor tools' layouts, for the sensor tests.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/sensors.h"

namespace monitor::testing {

// A fixed moment keeps age checks repeatable; tests that go by the real clock set time themselves.
inline const auto exportNow =
    std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000);
inline std::int64_t exportUnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(exportNow.time_since_epoch()).count();
}

struct row {
  std::string name, unit;
  double value;
};

// Builds export bytes in the tools' layouts.
struct exportWriter {
  bool hwinfo;
  std::int64_t time = exportUnixNow();
  std::uint32_t offset = 64;
  std::uint32_t size = 0;              // 0: the smallest valid entry size
  std::optional<std::uint32_t> count;  // default: the rows given
  std::vector<row> rows;

  std::vector<std::byte> bytes() const {
    std::uint32_t sz = size ? size : (hwinfo ? 316 : 1312);
    std::uint32_t n = count.value_or(static_cast<std::uint32_t>(rows.size()));
    // Sized by the rows given, not by count, so a larger count claims more than the buffer holds.
    // Two Afterburner rows at offset 64 take 64 + 2 * 1312 = 2688 bytes.
    std::vector<std::byte> b(std::max(exportHeaderSize, offset + std::size_t{sz} * rows.size()));
    auto put = [&](std::size_t at, const void* p, std::size_t len) {
      std::memcpy(b.data() + at, p, len);
    };
    auto text = [&](std::size_t at, const std::string& s, std::size_t width) {
      // Shorter text ends in a zero because the buffer starts zeroed; text that fills the width
      // has no terminator.
      put(at, s.data(), std::min(s.size(), width));
    };
    if (hwinfo) {
      put(0, "HWiS", 4);
      put(12, &time, 8);
      put(32, &offset, 4);
      put(36, &sz, 4);
      put(40, &n, 4);
    } else {
      auto t = static_cast<std::uint32_t>(time);
      put(0, "MAHM", 4);
      put(8, &offset, 4);
      put(12, &n, 4);
      put(16, &sz, 4);
      put(20, &t, 4);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::size_t e = offset + i * sz;
      if (hwinfo) {
        text(e + 12, rows[i].name, 128);
        text(e + 268, rows[i].unit, 16);
        put(e + 284, &rows[i].value, 8);
      } else {
        float f = static_cast<float>(rows[i].value);
        text(e, rows[i].name, 260);
        text(e + 260, rows[i].unit, 260);
        put(e + 1300, &f, 4);
      }
    }
    return b;
  }
};

}  // namespace monitor::testing
