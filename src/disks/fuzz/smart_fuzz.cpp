// libFuzzer entry for what a drive answers: the model text, the NVMe health log page, the ATA
// SMART data table and the sense data of RETURN STATUS and CHECK POWER MODE. The first byte picks
// the bus and which queries succeed; a length byte each cuts the model and the log from the rest,
// which is the ATA table. A choice bit fixes the table's checksum, so the attributes behind it get
// read too.
#include <algorithm>

#include "core/json.h"
#include "disks/sg_io_linux.h"
#include "disks/smart.h"
#include "support/fuzz_input.h"

namespace {

using namespace monitor;

constexpr std::uint32_t buses[] = {busNVMe, busSATA, busATA, busUSB, busSCSI, busRAID, 0, 99};

std::string_view take(std::string_view& text, std::size_t n) {
  auto part = text.substr(0, n);
  text.remove_prefix(part.size());
  return part;
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

class replayDisk : public diskDevice {
 public:
  std::uint8_t choice = 0;
  std::string model;
  std::vector<std::uint8_t> log, table;

  std::optional<diskDescription> describe() override {
    if (choice & 0x80) return std::nullopt;
    return diskDescription{model, buses[choice & 7]};
  }
  powerMode power() override { return powerModeFromSense(log); }
  std::optional<std::vector<std::uint8_t>> nvmeLog(int attempt) override {
    if (choice & (0x08 << attempt)) return std::nullopt;
    return log;
  }
  std::optional<predictFailure> predict() override {
    if (choice & 0x20) return std::nullopt;
    std::optional<bool> failing;
    if (!table.empty()) failing = table[0] & 1;
    return predictFailure{failing, table};
  }
  bool fromService(std::uint32_t, diskHealth&) override { return false; }
  std::optional<std::int64_t> temperature() override {
    if (choice & 0x40 || log.size() < 2) return std::nullopt;
    return static_cast<std::int8_t>(log[1]) * 4;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = testing::fuzzText(data, size);
  replayDisk disk;
  disk.choice = testing::fuzzChoice(text);
  bool fixSum = testing::fuzzChoice(text) & 1;
  disk.model = std::string(take(text, testing::fuzzChoice(text)));
  disk.log = bytesOf(take(text, std::size_t{testing::fuzzChoice(text)} * 4));
  disk.table = bytesOf(text);
  if (fixSum && disk.table.size() >= 512) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + disk.table[i]);
    disk.table[511] = static_cast<std::uint8_t>(0x100 - sum);
  }
  diskHealth last;
  last.Model = disk.model;
  last.stamp(wallClock::now());
  auto health = queryDisk(&disk, wallClock::now(), &last);
  json::writer w;
  w.beginObject();
  encodeFields(w, health);
  w.endObject();
  smartStatusFromSense(disk.log);
  return 0;
}
