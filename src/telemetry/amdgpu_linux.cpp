/*
 * Finds the first usable card of the amdgpu driver under a sysfs root and polls it. amdgpuReader
 * holds at most one amdgpuCard, which owns the files of that card. Its read() searches when there
 * is no card and the time in nextFind_ has come, then passes the parsed numbers through
 * amdgpuReading. A card that gives no reading is tested with lost() and dropped if its busy file
 * no longer holds a number. platformGPUDevice wraps such a reader as a gpuDevice.
 */
#include "telemetry/amdgpu_linux.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "core/proc_file_linux.h"
#include "core/udev_property.h"
#include "telemetry/amdgpu.h"

namespace monitor {

namespace fs = std::filesystem;

namespace {

// The whole text must be one unsigned decimal number: "61000\n" gives 61000, while "", "-1" and
// "12 x" give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// A one-line name, trimmed; "" when it holds control characters.
std::string cleanName(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // Without the cast, bytes of UTF-8 text would be negative where char is signed and would count
  // as control characters.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return "";
  return std::string(text);
}

// "card0", "card1", … : the cards themselves, not their connectors ("card0-DP-1").
std::optional<unsigned> cardNumber(const std::string& name) {
  if (!name.starts_with("card") || name.size() == 4) return std::nullopt;
  unsigned n = 0;
  auto [p, ec] = std::from_chars(name.data() + 4, name.data() + name.size(), n);
  // The parse must reach the end of the name: "card1-DP-1" stops at the dash and is refused.
  if (ec != std::errc() || p != name.data() + name.size()) return std::nullopt;
  return n;
}

// The card's marketing name: the driver's product_name where the board has one, else the PCI
// database entry that udev keeps for the device.
std::string cardName(const fs::path& device, const fs::path& udevData) {
  std::string text;
  if (readSmallFile((device / "product_name").string(), text, 4096))
    if (auto name = cleanName(text); !name.empty()) return name;
  std::error_code ec;
  // The resolved path ends in the PCI slot, such as 0000:03:00.0, which names the udev file
  // +pci:0000:03:00.0.
  auto slot = fs::canonical(device, ec).filename().string();
  if (ec || !readSmallFile((udevData / ("+pci:" + slot)).string(), text, 1 << 16)) return "";
  auto model = udevProperty(text, "ID_MODEL_FROM_DATABASE");
  return model ? cleanName(*model) : "";
}

}  // namespace

class amdgpuCard {
 public:
  amdgpuCard(const fs::path& device, std::string name) : name_(std::move(name)) {
    auto file = [](const fs::path& p) {
      return std::make_unique<procFile>(p.c_str(), procText::whole);
    };
    busy_ = file(device / "gpu_busy_percent");
    vramTotal_ = file(device / "mem_info_vram_total");
    vramUsed_ = file(device / "mem_info_vram_used");
    std::error_code ec;
    fs::path hwmon;
    // Directory order is unspecified, so the smallest path is taken to make the choice repeatable.
    // Without a hwmon folder the sensor pointers stay null, and read() passes those values on as
    // absent.
    for (const auto& e : fs::directory_iterator(device / "hwmon", ec))
      if (hwmon.empty() || e.path() < hwmon) hwmon = e.path();
    if (hwmon.empty()) return;
    temperature_ = file(hwmon / "temp1_input");
    // Discrete cards average the power; APUs and newer boards give only the current value.
    power_ = file(hwmon / "power1_average");
    if (!power_->isOpen()) power_ = file(hwmon / "power1_input");
    clock_ = file(hwmon / "freq1_input");
    pwm_ = file(hwmon / "pwm1");
    pwmMax_ = file(hwmon / "pwm1_max");
  }

  std::shared_ptr<const gpuInfo> read() {
    auto value = [](const std::unique_ptr<procFile>& f) -> std::optional<std::uint64_t> {
      return f ? number(f->read()) : std::nullopt;
    };
    // Filled by position: the order must match the fields of amdgpuValues, which share one type,
    // so a swap would still compile.
    amdgpuValues v{value(busy_),  value(vramTotal_), value(vramUsed_), value(temperature_),
                   value(power_), value(clock_),     value(pwm_),      value(pwmMax_)};
    return amdgpuReading(v, name_);
  }

  // The driver no longer answers for the card (unbound, reset, gone).
  bool lost() { return !number(busy_->read()); }

 private:
  std::string name_;
  std::unique_ptr<procFile> busy_, vramTotal_, vramUsed_, temperature_, power_, clock_, pwm_,
      pwmMax_;
};

namespace {

std::unique_ptr<amdgpuCard> findCard(const fs::path& sysRoot, const fs::path& udevData) {
  std::vector<std::pair<unsigned, fs::path>> cards;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(sysRoot / "class/drm", ec))
    if (auto n = cardNumber(e.path().filename().string())) cards.emplace_back(*n, e.path());
  // Sorting by number puts card2 before card10, which sorting by name would not.
  std::sort(cards.begin(), cards.end());
  for (const auto& [n, card] : cards) {
    fs::path device = card / "device";
    auto driver = fs::read_symlink(device / "driver", ec);
    if (ec || driver.filename() != "amdgpu") continue;
    auto found = std::make_unique<amdgpuCard>(device, cardName(device, udevData));
    // A card whose busy file gives no number is passed over, so a later one can still be chosen.
    if (!found->lost()) return found;
  }
  return nullptr;
}

}  // namespace

amdgpuReader::amdgpuReader(fs::path sysRoot, fs::path udevData)
    : sysRoot_(std::move(sysRoot)), udevData_(std::move(udevData)) {}

// Defined here because destroying the unique_ptr needs the complete amdgpuCard, which the header
// only declares.
amdgpuReader::~amdgpuReader() = default;

deviceReading amdgpuReader::read(std::chrono::steady_clock::time_point now) {
  using namespace std::chrono_literals;
  if (!card_ && now >= nextFind_) {
    card_ = findCard(sysRoot_, udevData_);
    // The wait is set whether or not a card was found; losing that card later replaces it with 30
    // s.
    nextFind_ = now + 60s;
  }
  if (!card_) return {nullptr, false, nextFind_};
  auto reading = card_->read();
  // A busy value above 100 also gives no reading, but it is still a number, so the card is kept
  // and a null reading is returned with true.
  if (!reading && card_->lost()) {
    card_.reset();
    nextFind_ = now + 30s;
    return {nullptr, false, nextFind_};
  }
  return {std::move(reading), true, {}};
}

gpuDevice platformGPUDevice() {
  // Made and used on the worker only.
  auto reader = std::make_shared<std::unique_ptr<amdgpuReader>>();
  // The shared outer pointer lets copies of the callback use one reader, which the first call
  // creates.
  auto read = [reader] {
    if (!*reader) *reader = std::make_unique<amdgpuReader>();
    return (*reader)->read();
  };
  return {std::move(read), [] {}};
}

}  // namespace monitor
