/*
 * Checks the sysfs lookups, the volume list, the drive letters and the disk health queries against
 * a made-up device tree in a scratch folder. SetUp builds the tree anew for each fixture test, so
 * a test may rewrite or remove parts of it. Tests of volumes add a mountinfo text and, where
 * needed, udev records, and then hand over the paths in a linuxDiskPaths. Files have to be written
 * before the call that reads them, and several tests rewrite one between calls to show the change
 * being picked up.
 */
#include "disks/sysfs_block_linux.h"

#include <gtest/gtest.h>

#include <fstream>

#include "disks/disks_linux.h"
#include "disks/smart.h"
#include "support/fake_udisks.h"
#include "support/scratch_folder.h"

namespace monitor {
namespace {

// A small sysfs tree: an NVMe disk, a SATA disk under a mapped device, a removable USB stick,
// a loop device and a RAID over two disks.
class fakeSys : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration, so folder must stay ahead of root, and
  // root ahead of sys.
  testing::scratchFolder folder{"disks-sysfs"};
  fs::path root = folder.path();
  fs::path sys = root / "sys";

  void SetUp() override {
    const fs::path pci = sys / "devices/pci0000:00";
    const fs::path nvme = pci / "0000:00:1d.0/nvme/nvme0";
    const fs::path sata = pci / "0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    const fs::path usb = pci / "0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0";
    const fs::path virt = sys / "devices/virtual/block";

    // The padding is part of the test: the model has to come out without it.
    write(nvme / "model", "Fast SSD 1TB          \n");
    // The two sensors use the two layouts hwmonTemperature searches: this one directly in the
    // controller's folder, the SATA one under hwmon/.
    write(nvme / "hwmon2/temp1_input", "41850\n");
    // The device link is relative to the disk's own folder: two steps up from nvme0/nvme0n1 and
    // back down into nvme0.
    disk(nvme / "nvme0n1", "259:0", "nvme0n1", "../../nvme0");
    part(nvme / "nvme0n1/nvme0n1p1", "259:1");
    write(sata / "model", "Spinning 4T\n");
    write(sata / "hwmon/hwmon5/temp1_input", "33000\n");
    disk(sata / "block/sda", "8:0", "sda", "../../../0:0:0:0");
    part(sata / "block/sda/sda1", "8:1");
    part(sata / "block/sda/sda2", "8:2");
    disk(usb / "block/sdb", "8:16", "sdb", "../../../6:0:0:0", "1");
    part(usb / "block/sdb/sdb1", "8:17");
    disk(virt / "dm-0", "253:0", "dm-0", "");
    write(virt / "dm-0/dm/name", "home\n");
    fs::create_directories(virt / "dm-0/slaves");
    // The slave is a partition, so reaching the disk takes two steps: dm-0 to sda2, then to sda.
    fs::create_symlink(sata / "block/sda/sda2", virt / "dm-0/slaves/sda2");
    disk(virt / "loop0", "7:0", "loop0", "");
    disk(virt / "md0", "9:0", "md0", "");
    fs::create_directories(virt / "md0/slaves");
    // The sda1 link is made first, yet the lookup must list the NVMe disk first because slaves are
    // sorted.
    fs::create_symlink(sata / "block/sda/sda1", virt / "md0/slaves/sda1");
    fs::create_symlink(nvme / "nvme0n1/nvme0n1p1", virt / "md0/slaves/nvme0n1p1");

    // Only devices linked here can be looked up by number or by name; the folders above are not
    // enough.
    link("259:0", nvme / "nvme0n1");
    link("259:1", nvme / "nvme0n1/nvme0n1p1");
    link("8:0", sata / "block/sda");
    link("8:1", sata / "block/sda/sda1");
    link("8:2", sata / "block/sda/sda2");
    link("8:16", usb / "block/sdb");
    link("8:17", usb / "block/sdb/sdb1");
    link("253:0", virt / "dm-0");
    link("7:0", virt / "loop0");
    link("9:0", virt / "md0");
  }

  // Creates missing parent folders and replaces an existing file, which the tests use to change a
  // value between two calls. The stream is a temporary, so the text is on file when the statement
  // ends.
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // MAJOR and MINOR in the uevent are fixed filler, because the number is taken from the dev file
  // and only DEVNAME is read. An empty device leaves out the device link, as for the mapped, loop
  // and RAID devices.
  static void disk(const fs::path& dir, const std::string& dev, const std::string& name,
                   const std::string& device, const std::string& removable = "0") {
    write(dir / "dev", dev + "\n");
    write(dir / "removable", removable + "\n");
    write(dir / "uevent", "MAJOR=1\nMINOR=2\nDEVNAME=" + name + "\nDEVTYPE=disk\n");
    if (!device.empty()) fs::create_symlink(device, dir / "device");
  }
  // The mere presence of the partition file marks a partition; its content is not read.
  static void part(const fs::path& dir, const std::string& dev) {
    write(dir / "dev", dev + "\n");
    write(dir / "partition", "1\n");
  }
  // Makes both links a device needs: by number for blockDevice and by kernel name, the target's
  // last part, for blockByName and mappedBlock.
  void link(const std::string& dev, const fs::path& target) {
    fs::create_directories(sys / "dev/block");
    fs::create_directories(sys / "class/block");
    fs::create_symlink(target, sys / "dev/block" / dev);
    fs::create_symlink(target, sys / "class/block" / target.filename());
  }

  // Returns "?" for an unknown device, so that it can't be mistaken for a known device with no
  // disks.
  std::vector<std::string> diskNames(std::uint32_t major, std::uint32_t minor) {
    std::vector<std::string> names;
    auto device = blockDevice(sys, major, minor);
    if (!device) return {"?"};
    for (const auto& d : wholeDisks(sys, *device)) names.push_back(d.name);
    return names;
  }
};

TEST_F(fakeSys, FindsTheDisksBehindADevice) {
  EXPECT_EQ(diskNames(259, 1), std::vector<std::string>{"nvme0n1"});
  EXPECT_EQ(diskNames(8, 0), std::vector<std::string>{"sda"});
  EXPECT_EQ(diskNames(253, 0), std::vector<std::string>{"sda"});
  // Sorted slave order: nvme0n1p1 comes before sda1, and each gives way to its disk.
  EXPECT_EQ(diskNames(9, 0), (std::vector<std::string>{"nvme0n1", "sda"}));
  EXPECT_EQ(diskNames(1, 1), std::vector<std::string>{"?"});

  auto nvme = blockDevice(sys, 259, 0);
  auto sda = blockDevice(sys, 8, 0);
  auto sdb = blockDevice(sys, 8, 16);
  ASSERT_TRUE(nvme && sda && sdb);
  EXPECT_FALSE(removable(*sda));
  EXPECT_TRUE(removable(*sdb));
  EXPECT_EQ(modelName(diskModel(*nvme)), "Fast SSD 1TB");
  // loop0 has no device link, so there is no model file to read.
  EXPECT_EQ(diskModel(*blockDevice(sys, 7, 0)), "");
  EXPECT_EQ(busName(busFromPath(nvme->dir.string())), "NVMe");
  EXPECT_EQ(busName(busFromPath(sda->dir.string())), "SATA");
  EXPECT_EQ(busName(busFromPath(sdb->dir.string())), "USB");
  EXPECT_EQ(nvmeController(*nvme), "nvme0");
  // The device folder of sda is named 0:0:0:0, which is neither a controller nor a subsystem.
  EXPECT_EQ(nvmeController(*sda), std::nullopt);
  // Truncated, not rounded: 41850 millidegrees give 41.
  EXPECT_EQ(hwmonTemperature(*nvme), 41);
  EXPECT_EQ(hwmonTemperature(*sda), 33);
  EXPECT_EQ(deviceNode(*sda, "/dev"), fs::path("/dev/sda"));

  // Packs 259:0 into 271581184 and looks that number up again.
  auto back = diskByNumber(sys, diskNumberOf(*nvme));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "nvme0n1");
  EXPECT_NE(diskNumberOf(*nvme), diskNumberOf(*sda));
}

// The sysfs model of a SATA disk is the 16-byte INQUIRY field; udev's record has the whole name.
TEST_F(fakeSys, ModelFromTheUdevRecordBeforeSysfs) {
  const fs::path udev = root / "run/udev/data";
  write(sys / "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/model",
        "Samsung SSD 860 \n");
  auto sda = blockDevice(sys, 8, 0);
  ASSERT_TRUE(sda);
  EXPECT_EQ(diskModel(*sda, udev), "Samsung SSD 860");  // no record: the sysfs text

  // The doubled backslashes put a literal \x20 into the file, udev's escape for a blank. The four
  // at the end are padding and must not show in the name.
  write(udev / "b8:0",
        "S:disk/by-id/ata-Samsung_SSD_860_EVO_500GB_S3Z1NB0K\nE:ID_BUS=ata\n"
        "E:ID_MODEL=Samsung_SSD_860_EVO_500GB\n"
        "E:ID_MODEL_ENC=Samsung\\x20SSD\\x20860\\x20EVO\\x20500GB\\x20\\x20\\x20\\x20\n");
  write(udev / "b8:16", "E:ID_MODEL=Other_Disk\n");  // another disk's record is not used
  EXPECT_EQ(modelName(diskModel(*sda, udev)), "Samsung SSD 860 EVO 500GB");

  // With only the plain field present, its underscores come back as blanks.
  write(udev / "b8:0", "E:ID_MODEL=Samsung_SSD_860_EVO_500GB\n");
  EXPECT_EQ(diskModel(*sda, udev), "Samsung SSD 860 EVO 500GB");

  // A record that names no model must not hide the sysfs text.
  write(udev / "b8:0", "E:ID_SERIAL=only\n");
  EXPECT_EQ(diskModel(*sda, udev), "Samsung SSD 860");
}

TEST(BusFromPath, NamesThePlaceInTheDeviceTree) {
  // The SATA and USB paths contain /host too and would turn into SCSI if busFromPath tested that
  // part earlier. The last two rows expect no name, because their bus value is 0.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "NVMe"},
      {"/sys/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdc", "SATA"},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdd",
       "USB"},
      {"/sys/devices/pci0000:00/0000:00:03.0/host1/target1:0:0/1:0:0:0/block/sde", "SCSI"},
      {"/sys/devices/pci0000:00/0000:00:04.0/virtio2/block/vda", ""},
      {"/sys/devices/virtual/block/dm-0", ""},
  };
  for (const auto& [path, bus] : rows) EXPECT_EQ(busName(busFromPath(path)), bus) << path;
}

TEST_F(fakeSys, FixedVolumesWithLettersAndDisks) {
  // Three of the eight lines give volumes. /proc and /dev/shm have no block device in the tree,
  // sdb is removable, loops are switched off in paths, and /srv shows device 259:1 again, which /
  // already has.
  const std::string mounts =
      "20 1 0:5 / /proc rw - proc proc rw\n"
      "21 1 0:6 / /dev/shm rw - tmpfs tmpfs rw\n"
      "22 1 253:0 / /home rw - ext4 /dev/mapper/home rw\n"
      "23 1 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n"
      "24 1 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
      "25 1 7:0 / /mnt/loop rw - ext4 /dev/loop0 rw\n"
      "26 1 9:0 / /raid rw - ext4 /dev/md0 rw\n"
      "27 1 259:1 /srv /srv rw - ext4 /dev/nvme0n1p1 rw\n";
  write(root / "mountinfo", mounts);
  linuxDiskPaths paths{root / "mountinfo", sys, false};

  auto list = listFixedVolumes(paths);
  ASSERT_TRUE(list);
  std::string seen;
  for (const auto& v : *list) {
    seen +=
        v.Drive + v.mountPoint + "(" + v.device.name + ":" + std::to_string(v.disks.size()) + ") ";
  }
  // The number after the colon counts disks: the RAID spans two, the mapped /home lies on one.
  EXPECT_EQ(seen, "C:/(nvme0n1p1:1) D:/home(dm-0:1) E:/raid(md0:2) ");

  // With loops allowed, the loop mount takes E:, which the RAID had before. No letter book is
  // passed here, so letters can shift between calls.
  paths.loops = true;
  list = listFixedVolumes(paths);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[2].Drive, "E:");
  EXPECT_EQ((*list)[2].mountPoint, "/mnt/loop");

  // An unreadable mount table must be a failure and not an empty list.
  paths.mountinfo = root / "missing";
  EXPECT_FALSE(listFixedVolumes(paths));
}

// The root is always C:, also when its file system shows no block device of its own: a ZFS
// dataset (disk from the pool's first member in udev's records), btrfs subvolumes, a bcachefs
// member list, a mapped device, or nothing to be found at all.
TEST_F(fakeSys, RootsWithoutABlockDeviceStillGiveC) {
  const fs::path udev = root / "udev";
  // The label is the pool name. tank is a different pool, so sda1 must not be chosen for rpool,
  // which has two members: sda2 and nvme0n1p1.
  write(udev / "b8:1", "E:ID_FS_TYPE=zfs_member\nE:ID_FS_LABEL=tank\n");
  write(udev / "b8:2", "E:ID_FS_TYPE=zfs_member\nE:ID_FS_LABEL=rpool\n");
  write(udev / "b259:1", "E:ID_FS_TYPE=zfs_member\nE:ID_FS_LABEL=rpool\n");
  write(udev / "b8:0", "E:ID_MODEL=Spinning_4T\n");
  // A character device's record carries the right label, but it must not be taken for a pool
  // member.
  write(udev / "c189:1", "E:ID_FS_LABEL=rpool\n");
  fs::create_directories(root / "dev");
  // The expected text reads drive, mount point, then device and disks, so "C:/(:) " is a root for
  // which neither was found. Further datasets or subvolumes of the root's pool or device get no
  // letter. In the bcachefs list sdz1 is not in the tree, so the next member, nvme0n1p1, stands
  // for the volume.
  const struct {
    const char* name;
    const char* mounts;
    const char* volumes;
  } cases[] = {
      {"ZFS root and dataset",
       "30 1 0:25 / / rw - zfs rpool/ROOT/debian rw,xattr\n"
       "31 1 0:26 / /home rw - zfs rpool/home rw,xattr\n"
       "32 1 259:1 / /data rw - ext4 /dev/nvme0n1p1 rw\n",
       "C:/(sda2:sda) D:/data(nvme0n1p1:nvme0n1) "},
      {"ZFS pool without members in udev", "30 1 0:25 / / rw - zfs spare/root rw\n", "C:/(:) "},
      {"btrfs subvolumes of one device",
       "40 1 0:31 /@ / rw - btrfs /dev/sda2 rw,subvol=/@\n"
       "41 1 0:32 /@home /home rw - btrfs /dev/sda2 rw,subvol=/@home\n"
       "42 1 0:33 / /data rw - ext4 /dev/nvme0n1p1 rw\n",
       "C:/(sda2:sda) D:/data(nvme0n1p1:nvme0n1) "},
      {"btrfs on a mapped device", "40 1 0:31 /@ / rw - btrfs /dev/mapper/home rw\n",
       "C:/(dm-0:sda) "},
      {"bcachefs members", "50 1 0:40 / / rw - bcachefs /dev/sdz1:/dev/nvme0n1p1:/dev/sda1 rw\n",
       "C:/(nvme0n1p1:nvme0n1) "},
      {"a root named /dev/root", "60 1 0:21 / / rw - btrfs /dev/root rw\n", "C:/(:) "},
      {"an overlay root", "61 1 0:50 / / rw - overlay overlay rw,lowerdir=/a\n", "C:/(:) "},
      {"a root on a removable stick", "62 1 8:17 / / rw - ext4 /dev/sdb1 rw\n", "C:/(sdb1:sdb) "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(root / "mountinfo", c.mounts);
    linuxDiskPaths paths{root / "mountinfo", sys, false, udev, root / "dev"};
    auto list = listFixedVolumes(paths);
    ASSERT_TRUE(list);
    std::string seen;
    for (const auto& v : *list) {
      seen += v.Drive + v.mountPoint + "(" + v.device.name + ":";
      for (const auto& d : v.disks) seen += d.name;
      seen += ") ";
    }
    EXPECT_EQ(seen, c.volumes);
    auto source = newVolumeSource(paths);
    ASSERT_TRUE(source->fixedDrives());
    // A letter has a disk number only with exactly one disk behind it, so the roots shown as "(:)"
    // must give none.
    EXPECT_EQ(source->diskNumber("C:").has_value(), list->front().disks.size() == 1);
    EXPECT_TRUE(source->space("C:"));  // the test's own root
  }
}

// Letters stay with their file system (by UUID or stable id in udev's records) across mount
// order changes, a new mount sorting first, removal and return, and a new program reading the
// saved book.
TEST_F(fakeSys, LettersStayWithTheirVolumes) {
  const fs::path udev = root / "udev";
  // The identities differ in kind on purpose: three file system UUIDs, one partition UUID, and for
  // sda2 no record at all, which leaves the device name.
  write(udev / "b259:1", "E:ID_FS_UUID=root-uuid\n");
  write(udev / "b253:0", "E:ID_FS_UUID=home-uuid\n");
  write(udev / "b9:0", "E:ID_FS_UUID=raid-uuid\n");
  write(udev / "b8:1", "E:ID_PART_ENTRY_UUID=0f1e-part\n");  // no file system UUID
  const std::string rootMount = "23 1 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n";
  const std::string home = "22 1 253:0 / /home rw - ext4 /dev/mapper/home rw\n";
  const std::string raid = "26 1 9:0 / /raid rw - ext4 /dev/md0 rw\n";
  const std::string aaa = "27 1 8:1 / /aaa rw - ext4 /dev/sda1 rw\n";
  const std::string zzz = "28 1 8:2 / /zzz rw - ext4 /dev/sda2 rw\n";  // no udev record
  const std::string movedHome = "29 1 253:0 / /mnt/home rw - ext4 /dev/mapper/home rw\n";
  const fs::path file = root / "settings/letters.json";
  linuxDiskPaths paths{root / "mountinfo", sys, false, udev, root / "dev"};

  driveLetters letters;
  // No saved text yet, so the book starts empty; the file is where it gets written.
  letters.load(std::nullopt, file);
  auto source = newVolumeSource(paths, letters);
  // One round: replace the mount table, let the source list its drives, then list the volumes with
  // letters looked up in the same book. A failed drive listing gives an empty text, which no
  // expectation below matches.
  auto seen = [&](const std::string& mounts) {
    write(root / "mountinfo", mounts);
    std::string out;
    if (auto drives = source->fixedDrives()) {
      auto list = listFixedVolumes(
          paths, [&](const std::vector<std::string>& v) { return letters.find(v); });
      for (const auto& v : *list) out += v.Drive + v.mountPoint + " ";
    }
    return out;
  };
  // The first round sets the letters that the later rounds are measured against.
  EXPECT_EQ(seen(rootMount + home + raid), "C:/ D:/home E:/raid ");
  // The same mounts in reverse order must change nothing.
  EXPECT_EQ(seen(raid + home + rootMount), "C:/ D:/home E:/raid ");
  // /aaa sorts before /home but is new, so it takes the next letter, F:, and moves nobody.
  EXPECT_EQ(seen(raid + aaa + home + rootMount), "C:/ D:/home E:/raid F:/aaa ");
  // While /home is away its D: stays reserved: the new /zzz gets G: instead.
  EXPECT_EQ(seen(rootMount + raid + aaa + zzz), "C:/ E:/raid F:/aaa G:/zzz ");
  // The volume returns at another mount point and still gets D:, because the UUID identifies it
  // and not the path.
  EXPECT_EQ(seen(rootMount + raid + aaa + zzz + movedHome),
            "C:/ D:/mnt/home E:/raid F:/aaa G:/zzz ");

  auto text = readSmallFile(file);
  ASSERT_TRUE(text);
  // The saved keys show the three kinds of identity by their prefix: uuid, part and dev.
  EXPECT_NE(text->find("uuid:home-uuid"), std::string::npos);
  EXPECT_NE(text->find("part:0f1e-part"), std::string::npos);
  EXPECT_NE(text->find("dev:sda2"), std::string::npos);
  EXPECT_EQ(text->find("root-uuid"), std::string::npos);  // the root is always C:

  // Another start of the program: the saved book deals the same letters, whatever the order.
  driveLetters again;
  // Loads the text saved above into a second book, so the letters can only come from the file.
  again.load(text, file);
  auto restarted = newVolumeSource(paths, again);
  write(root / "mountinfo", zzz + movedHome + aaa + raid + rootMount);
  EXPECT_EQ(restarted->fixedDrives(), (std::vector<std::string>{"C:", "D:", "E:", "F:", "G:"}));
  // Entry 1 is D:, which still belongs to the volume first seen at /home.
  EXPECT_EQ(
      listFixedVolumes(paths, [&](const std::vector<std::string>& v) { return again.find(v); })
          ->at(1)
          .mountPoint,
      "/mnt/home");
}

// Device nodes a normal user cannot open (here: none exist under the fixture's /dev): the disks
// still show model, bus and hwmon temperature; SMART-only fields stay empty and unstamped.
TEST_F(fakeSys, UnopenedDisksStillDescribedFromSysfsAndUdev) {
  // The root is the second line here and must still become C:.
  write(root / "mountinfo",
        "22 1 253:0 / /home rw - ext4 /dev/mapper/home rw\n"
        "23 1 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n");
  // Only sda gets a record, so one model comes from udev and the other, the NVMe disk's, from
  // sysfs.
  write(root / "udev/b8:0", "E:ID_MODEL_ENC=Samsung\\x20SSD\\x20860\\x20EVO\\x20500GB\n");
  fs::create_directories(root / "dev");
  linuxDiskPaths paths{root / "mountinfo", sys, false, root / "udev", root / "dev"};
  auto source = newVolumeSource(paths);
  ASSERT_EQ(source->fixedDrives(), (std::vector<std::string>{"C:", "D:"}));

  // D: is the mapped device, so its row describes sda, the disk beneath it. The temperatures are
  // the fixture's 41850 and 33000 millidegrees.
  struct {
    const char* drive;
    const char* model;
    const char* bus;
    std::int64_t temp;
  } cases[] = {{"C:", "Fast SSD 1TB", "NVMe", 41}, {"D:", "Samsung SSD 860 EVO 500GB", "SATA", 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive);
    auto number = source->diskNumber(c.drive);
    ASSERT_TRUE(number);
    diskHealth h = source->queryDisk(*number, nullptr);
    EXPECT_EQ(h.Model, c.model);
    EXPECT_EQ(h.Bus, c.bus);
    EXPECT_EQ(h.Temp, c.temp);
    EXPECT_EQ(h.Checked, 0);
    EXPECT_EQ(h.Source, "");
    EXPECT_FALSE(h.Hours || h.Wear || h.Spare || h.MediaErrors || h.Warning || h.Reallocated);
  }
}

// The same unopened disks with udisks2 on the bus (the test's own): the SMART fields come from the
// service, stamped like any reading; its temperature wins over the sensor's.
TEST_F(fakeSys, UnopenedDisksReadThroughTheSmartService) {
  // Declared before the source, so it is destroyed after it and the service stays up while the
  // source is in use.
  testing::fakeUdisks fake;
  ASSERT_FALSE(fake.address().empty()) << "dbus-daemon or python3-dbus missing";
  write(root / "mountinfo",
        "22 1 253:0 / /home rw - ext4 /dev/mapper/home rw\n"
        "23 1 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n");
  fs::create_directories(root / "dev");
  linuxDiskPaths paths{root / "mountinfo", sys, false, root / "udev", root / "dev"};
  paths.udisks = fake.address();
  auto source = newVolumeSource(paths);
  ASSERT_TRUE(source->fixedDrives());
  // Taken just before the queries, as the lower bound for their stamps.
  const auto before = wallClock::now();

  diskHealth sata = source->queryDisk(*source->diskNumber("D:"), nullptr);
  // This test writes no udev records, so the model is the sysfs text.
  EXPECT_EQ(sata.Model, "Spinning 4T");
  EXPECT_EQ(sata.Bus, "SATA");
  EXPECT_EQ(sata.Source, "ATA SMART service");
  // The fixture's sensor says 33, so 35 can only come from the service; likewise 47 against 41 for
  // the NVMe disk below.
  EXPECT_EQ(sata.Temp, 35);
  EXPECT_EQ(sata.Hours, 9000u);
  EXPECT_EQ(sata.Pending, 2u);
  // Checked counts milliseconds. The division cuts off the rest, so a reading within the same
  // millisecond still passes.
  EXPECT_GE(sata.Checked, (before.time_since_epoch() / std::chrono::milliseconds(1)));

  diskHealth nvme = source->queryDisk(*source->diskNumber("C:"), nullptr);
  EXPECT_EQ(nvme.Source, "NVMe SMART service");
  EXPECT_EQ(nvme.Temp, 47);
  EXPECT_EQ(nvme.Wear, 3);
  EXPECT_NE(nvme.Checked, 0);
}

// A disk the kernel has spun down (runtime-suspended) is not opened at all: it keeps the health
// of its last reading. Awake, the same disk is opened and read (here a plain file stands for its
// node, so the commands fail and only the sensor answers).
TEST_F(fakeSys, RuntimeSuspendedDiskKeepsItsLastHealth) {
  // This is the folder sda's device link leads to, where runtimeSuspended looks for
  // power/runtime_status.
  const fs::path scsi = sys / "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
  write(root / "dev/sda", "");
  // No mount table is written, because the disk is queried by number and not by letter.
  linuxDiskPaths paths{root / "mountinfo", sys, false, root / "udev", root / "dev"};
  auto source = newVolumeSource(paths);
  auto sda = blockDevice(sys, 8, 0);
  ASSERT_TRUE(sda);
  // The values are chosen to be told apart from a fresh reading: 29 degrees against the sensor's
  // 33, hours that no source here supplies, and a stamp in the past.
  diskHealth last;
  last.Model = "Spinning 4T";
  last.Bus = "SATA";
  last.Source = "ATA SMART";
  last.Hours = 1234;
  last.Temp = 29;
  last.Checked = 1'600'000'000'000;

  // "suspending" belongs with "active": only a disk already suspended is left alone.
  for (const char* state : {"suspended\n", "suspending\n", "active\n"}) {
    SCOPED_TRACE(state);
    write(scsi / "power/runtime_status", state);
    diskHealth h = source->queryDisk(diskNumberOf(*sda), &last);
    // The whole record must come back unchanged, including its old stamp.
    if (std::string_view(state) == "suspended\n") {
      EXPECT_EQ(h, last);
    } else {
      EXPECT_EQ(h.Model, "Spinning 4T");
      EXPECT_EQ(h.Temp, 33);
      EXPECT_GT(h.Checked, last.Checked);
      // The old 1234 hours must not be carried into a new reading that could not get them.
      EXPECT_EQ(h.Hours, std::nullopt);
    }
  }
  // Suspended with no earlier reading to keep: the model can still be told from sysfs, but there
  // is no temperature and no stamp.
  write(scsi / "power/runtime_status", "suspended\n");
  diskHealth first = source->queryDisk(diskNumberOf(*sda), nullptr);
  EXPECT_EQ(first.Model, "Spinning 4T");
  EXPECT_EQ(first.Temp, std::nullopt);  // the sensor could wake it
  EXPECT_EQ(first.Checked, 0);
}

// Native NVMe multipath, in the shape the kernel gives it: the namespace hangs under the
// subsystem, whose nvme0 link leads to the controller with its hwmon sensor.
TEST_F(fakeSys, MultipathNamespaceFindsItsController) {
  const fs::path subsys = sys / "devices/virtual/nvme-subsystem/nvme-subsys1";
  const fs::path controller = sys / "devices/pci0000:00/0000:00:1c.0/0000:03:00.0/nvme/nvme1";
  write(subsys / "model", "Multipath SSD 2TB\n");
  write(subsys / "subsysnqn", "nqn.2014.08.org.nvmexpress:fixture\n");
  write(controller / "hwmon4/temp1_input", "38950\n");
  write(controller / "nvme1c1n1/dev", "");  // the hidden path device, not a controller
  // The link sits in the subsystem's folder under the controller's name. Resolving it leads to the
  // PCI device, where the sensor is.
  fs::create_symlink(controller, subsys / "nvme1");
  // The device link points back to the subsystem, so its name alone does not give the controller
  // and the folder has to be searched.
  disk(subsys / "nvme1n1", "259:4", "nvme1n1", "../../nvme-subsys1");
  link("259:4", subsys / "nvme1n1");

  auto ns = blockDevice(sys, 259, 4);
  ASSERT_TRUE(ns);
  EXPECT_EQ(nvmeController(*ns), "nvme1");
  // 38950 millidegrees, read from the controller's folder and truncated.
  EXPECT_EQ(hwmonTemperature(*ns), 38);
  // The path runs through devices/virtual and names no controller, but "/nvme" also matches the
  // nvme-subsystem folder.
  EXPECT_EQ(busName(busFromPath(ns->dir.string())), "NVMe");
  EXPECT_EQ(modelName(diskModel(*ns)), "Multipath SSD 2TB");

  // The namespace nvme1n1 remains in the folder and must not pass for a controller. The
  // temperature lookup falls back to the device folder, which has no sensor of its own.
  fs::remove(subsys / "nvme1");  // a subsystem without a reachable controller
  EXPECT_EQ(nvmeController(*ns), std::nullopt);
  EXPECT_EQ(hwmonTemperature(*ns), std::nullopt);
}

}  // namespace
}  // namespace monitor
