/*
 * Runs amdgpuReader against a made-up sysfs tree and udev folder in a scratch directory. One test
 * checks the choice of card, its values and name, and that changed values are seen. The other
 * passes its own time points to read() and checks when a search happens after no card was found or
 * one was lost.
 */
#include "telemetry/amdgpu_linux.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Rewrites an existing file in place instead of replacing it, so a descriptor already open on it
// refers to the new text.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A copied sysfs layout: cards link to their PCI device, which links to its driver.
struct drmTree {
  testing::scratchFolder root{"amdgpu"};
  fs::path sys = root / "sys", udev = root / "udev";

  // Returns the PCI device folder, where a test then writes the value files that make the card
  // readable.
  fs::path card(int n, const std::string& slot, const std::string& driver) {
    fs::path device = sys / "devices/pci0000:00" / slot;
    fs::create_directories(device / "drm");
    fs::create_directories(sys / "bus/pci/drivers" / driver);
    fs::create_directory_symlink(sys / "bus/pci/drivers" / driver, device / "driver");
    fs::create_directories(sys / "class/drm");
    fs::path card = sys / "class/drm" / ("card" + std::to_string(n));
    fs::create_directories(card);
    fs::create_directory_symlink(device, card / "device");
    return device;
  }
};

TEST(amdgpuReader, FirstAmdgpuCardWithItsHwmonAndPCIName) {
  drmTree t;
  // card0 has the lower number but another driver, so the reader must go on to card1.
  t.card(0, "0000:00:02.0", "i915");
  fs::path dev = t.card(1, "0000:03:00.0", "amdgpu");
  // A connector entry beside the cards, which must not be taken for one.
  put(t.sys / "class/drm/card1-DP-1/status", "connected\n");
  put(dev / "gpu_busy_percent", "23\n");
  put(dev / "mem_info_vram_total", std::to_string(8ull << 30) + "\n");
  put(dev / "mem_info_vram_used", std::to_string(2ull << 30) + "\n");
  put(dev / "hwmon/hwmon4/temp1_input", "61000\n");
  put(dev / "hwmon/hwmon4/power1_input", "95000000\n");
  put(dev / "hwmon/hwmon4/freq1_input", "1900000000\n");
  put(dev / "hwmon/hwmon4/pwm1", "51\n");
  put(t.udev / "+pci:0000:03:00.0",
      "I:123\nE:ID_PCI_CLASS_FROM_DATABASE=Display controller\n"
      "E:ID_MODEL_FROM_DATABASE=Navi 23 [Radeon RX 6600/6600 XT/6600M]\n");

  amdgpuReader reader(t.sys, t.udev);
  auto r = reader.read();
  ASSERT_TRUE(r.reading);
  EXPECT_TRUE(r.device);
  EXPECT_EQ(r.reading->Source, "AMDGPU sysfs");
  EXPECT_EQ(r.reading->Name, "Navi 23 [Radeon RX 6600/6600 XT/6600M]");
  EXPECT_EQ(r.reading->Load, 23);
  EXPECT_EQ(r.reading->Memory, 2);
  EXPECT_EQ(r.reading->Total, 8);
  EXPECT_EQ(r.reading->Temp, 61);
  EXPECT_EQ(r.reading->Watts, 95);  // power1_input where there is no average
  EXPECT_EQ(r.reading->MHz, 1900);
  // There is no pwm1_max here, so the maximum is 255, and 51 of 255 is 20 percent.
  EXPECT_EQ(r.reading->Fan, 20);

  // The files stay open: a new value is read in place, as sysfs gives it.
  put(dev / "gpu_busy_percent", "64\n");
  EXPECT_EQ(reader.read().reading->Load, 64);

  // The name is read once, when the card is found, so it takes a second reader to see product_name
  // win over the udev entry.
  put(dev / "product_name", "Radeon RX 6600\n");
  amdgpuReader named(t.sys, t.udev);
  EXPECT_EQ(named.read().reading->Name, "Radeon RX 6600");
}

TEST(amdgpuReader, LooksAgainOnlyAfterItsWaits) {
  drmTree t;
  // Chosen time points replace real waiting. The start lies after the epoch value that nextFind_
  // begins with, so the first read searches.
  auto start = std::chrono::steady_clock::time_point{} + 1h;
  amdgpuReader reader(t.sys, t.udev);
  auto none = reader.read(start);
  EXPECT_FALSE(none.reading);
  EXPECT_FALSE(none.device);
  EXPECT_EQ(none.retryAt, start + 60s);

  fs::path dev = t.card(0, "0000:03:00.0", "amdgpu");
  put(dev / "gpu_busy_percent", "5\n");
  EXPECT_FALSE(reader.read(start + 59s).reading);  // not looked for before the minute is over
  auto found = reader.read(start + 60s);
  ASSERT_TRUE(found.reading);
  // With neither product_name nor a udev entry the name is empty, and the card is accepted all the
  // same.
  EXPECT_EQ(found.reading->Name, "");

  // A card whose driver stops answering is dropped and looked for after 30 s.
  put(dev / "gpu_busy_percent", "busy\n");
  // The loss at 61 s sets the next search to 61 + 30 = 91 s, replacing the 120 s set by the search
  // at 60 s.
  auto lost = reader.read(start + 61s);
  EXPECT_FALSE(lost.reading);
  EXPECT_FALSE(lost.device);
  EXPECT_EQ(lost.retryAt, start + 91s);
  put(dev / "gpu_busy_percent", "7\n");
  EXPECT_EQ(reader.read(start + 91s).reading->Load, 7);
}

}  // namespace
}  // namespace monitor
