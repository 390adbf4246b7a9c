#include "disks/udev_record.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

TEST(udevModel, EncodedNameThenPlainNameThenNothing) {
  struct {
    const char* record;
    const char* model;
  } cases[] = {
      // The whole name, padding blanks of the INQUIRY-sized field trimmed.
      {"S:disk/by-id/ata-x\nE:ID_MODEL=Samsung_SSD_860_EVO_500GB\n"
       "E:ID_MODEL_ENC=Samsung\\x20SSD\\x20860\\x20EVO\\x20500GB\\x20\\x20\\x20\\x20\n",
       "Samsung SSD 860 EVO 500GB"},
      {"E:ID_MODEL=Samsung_SSD_860_EVO_500GB\n", "Samsung SSD 860 EVO 500GB"},
      // A broken or control-character escape falls back to the plain name.
      {"E:ID_MODEL_ENC=Bad\\x2\nE:ID_MODEL=Plain_Name\n", "Plain Name"},
      {"E:ID_MODEL_ENC=Bell\\x07\nE:ID_MODEL=Plain\n", "Plain"},
      {"E:ID_MODEL_ENC=Lone\\\\slash\nE:ID_MODEL=Plain\n", "Plain"},
      // Keys that merely start alike, empty values and no model at all.
      {"E:ID_MODEL_ID=0x1234\nE:ID_MODEL_FROM_DATABASE=Controller\n", ""},
      {"E:ID_MODEL_ENC=\\x20\\x20\nE:ID_MODEL=\n", ""},
      {"E:ID_MODEL_ENC=Last\\x20line\\x41", "Last lineA"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(udevModel(c.record), c.model);
  }
}

TEST(udevVolumeKey, FileSystemUuidThenPartitionThenSerial) {
  const struct {
    const char* record;
    const char* key;
  } cases[] = {
      {"E:ID_SERIAL=ata-X_1\nE:ID_PART_ENTRY_UUID=p-1\nE:ID_FS_UUID=1234-ABCD\n", "uuid:1234-ABCD"},
      {"E:ID_FS_UUID=\nE:ID_PART_ENTRY_UUID=p-1\n", "part:p-1"},
      {"E:ID_SERIAL=WDC_WD40_WX1\nE:ID_PART_ENTRY_NUMBER=2\n", "id:WDC_WD40_WX1-part2"},
      {"E:ID_SERIAL=WDC_WD40_WX1\n", "id:WDC_WD40_WX1"},
      {"E:ID_MODEL=Only_A_Model\nS:disk/by-path/x\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(udevVolumeKey(c.record), c.key) << c.record;
  // A value too long to be an id is not one.
  EXPECT_EQ(udevVolumeKey("E:ID_FS_UUID=" + std::string(300, 'a') + "\n"), "");
}

TEST(zfsPoolMember, ByTypeAndPoolLabel) {
  EXPECT_TRUE(zfsPoolMember("E:ID_FS_TYPE=zfs_member\nE:ID_FS_LABEL=rpool\n", "rpool"));
  EXPECT_FALSE(zfsPoolMember("E:ID_FS_TYPE=zfs_member\nE:ID_FS_LABEL=rpool\n", "rpoo"));
  EXPECT_FALSE(zfsPoolMember("E:ID_FS_TYPE=ext4\nE:ID_FS_LABEL=rpool\n", "rpool"));
  EXPECT_FALSE(zfsPoolMember("E:ID_FS_TYPE=zfs_member\n", ""));
}

}  // namespace
}  // namespace monitor
