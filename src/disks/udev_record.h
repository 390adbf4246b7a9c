#pragma once
// The disk facts a udev database record holds ("E:KEY=value" lines), as udev wrote them.
#include <string>
#include <string_view>

namespace monitor {

// Text with udev's \xHH escapes decoded; "" when an escape is broken or decodes to a control
// character, so a damaged record never gives a half-decoded name.
std::string decodeUdevEscapes(std::string_view encoded);

// The model of the record: ID_MODEL_ENC decoded, else ID_MODEL with '_' read as a blank;
// trimmed, "" when neither gives a name.
std::string udevModel(std::string_view record);

// What names the file system on the record's device for good: "uuid:" and its file system UUID,
// else "part:" and the partition's GUID, else "id:" and the device's serial (with "-part" and the
// partition number); "" when the record has none of them.
std::string udevVolumeKey(std::string_view record);

// The record describes a member device of the ZFS pool of this name.
bool zfsPoolMember(std::string_view record, std::string_view pool);

}  // namespace monitor
