// The udisks2 client against a fake service on a private bus started by the test.
#include "disks/udisks_linux.h"

#include <gtest/gtest.h>

#include "support/fake_udisks.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

TEST(UdisksClient, ReadsAtaAndNvmeDrivesByKernelName) {
  testing::fakeUdisks fake;
  ASSERT_FALSE(fake.address().empty()) << "dbus-daemon or python3-dbus missing";
  udisksClient client(fake.address(), 5s);

  auto sda = client.ata("sda");
  ASSERT_TRUE(sda);
  EXPECT_EQ(fake.said(5s), "ata table");
  diskHealth h;
  ASSERT_TRUE(serviceAta(h, *sda));
  EXPECT_EQ(h.Temp, 35);
  EXPECT_EQ(h.Hours, 9000u);
  EXPECT_EQ(h.Reallocated, 8u);
  EXPECT_EQ(h.Pending, 2u);
  EXPECT_EQ(h.OfflineErrors, 1u);
  EXPECT_EQ(h.Warning, false);
  EXPECT_EQ(sda->attributes.size(), 6u);

  auto sdb = client.ata("sdb");  // not read by the service yet: its table is not asked
  ASSERT_TRUE(sdb);
  EXPECT_EQ(sdb->updated, 0u);
  EXPECT_TRUE(sdb->attributes.empty());

  auto sdc = client.ata("sdc");
  ASSERT_TRUE(sdc);
  EXPECT_EQ(fake.said(5s), "ata table");
  diskHealth failing;
  ASSERT_TRUE(serviceAta(failing, *sdc));
  EXPECT_EQ(failing.Warning, true);
  EXPECT_EQ(failing.Temp, 45);  // from attribute 194, the property being 0
  EXPECT_EQ(failing.Hours, 20u);

  auto nvme = client.nvme("nvme0n1");
  ASSERT_TRUE(nvme);
  EXPECT_EQ(fake.said(5s), "nvme health");
  diskHealth n;
  ASSERT_TRUE(serviceNvme(n, *nvme));
  EXPECT_EQ(n.Temp, 47);
  EXPECT_EQ(n.Hours, 1234u);
  EXPECT_EQ(n.Wear, 3);
  EXPECT_EQ(n.Spare, 9);
  EXPECT_EQ(n.MediaErrors, 4u);
  EXPECT_EQ(n.Warning, true);

  // No such interface, no drive behind the block device, no such block device: nothing, and the
  // service is still asked afterwards.
  EXPECT_FALSE(client.ata("nvme0n1"));
  EXPECT_FALSE(client.nvme("sda"));
  EXPECT_FALSE(client.ata("loop0"));
  EXPECT_FALSE(client.ata("sdz"));
  EXPECT_TRUE(client.ata("sda"));
  EXPECT_EQ(fake.said(5s), "ata table");
}

TEST(UdisksClient, AServiceThatDoesNotAnswerIsLeftAloneAfterOneTimeOut) {
  testing::fakeUdisks fake("hang");
  ASSERT_FALSE(fake.address().empty());
  udisksClient client(fake.address(), 1500ms);  // long enough for a loaded machine
  auto sda = client.ata("sda");  // the properties came, the table did not
  ASSERT_TRUE(sda);
  EXPECT_EQ(fake.said(5s), "ata table");
  EXPECT_TRUE(sda->attributes.empty());
  EXPECT_EQ(sda->temperature, 308.15);
  // Quiet now: nothing more is sent, for ATA or NVMe.
  EXPECT_FALSE(client.ata("sdc"));
  EXPECT_FALSE(client.nvme("nvme0n1"));
  EXPECT_EQ(fake.said(1s), std::nullopt);
}

TEST(UdisksClient, NoServiceOrNoBus) {
  testing::fakeUdisks bare("", false);
  ASSERT_FALSE(bare.address().empty());
  udisksClient alone(bare.address(), 2s);
  EXPECT_FALSE(alone.ata("sda"));  // nobody owns the name, and nothing starts it

  udisksClient nowhere("unix:path=/nonexistent/monitor-test-bus", 2s);
  EXPECT_FALSE(nowhere.ata("sda"));
  EXPECT_FALSE(nowhere.nvme("nvme0n1"));
}

}  // namespace
}  // namespace monitor
