#include "support/loop_volume.h"

#include <cstdio>

namespace monitor::testing {

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    if (::pclose(p) != 0) return "";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

loopVolume::loopVolume(int mib) : dir_(folder_.string()) {
  const std::string image = dir_ + "/image";
  mountPoint_ = dir_ + "/mnt";
  if (shell("truncate -s " + std::to_string(mib) + "M " + image + " && mkfs.ext4 -q -F " + image +
            " 2>&1 && echo ok") != "ok")
    return;
  device_ = shell("losetup --find --show " + image);
  if (device_.empty()) return;
  mounted_ = shell("mkdir " + mountPoint_ + " && mount " + device_ + " " + mountPoint_ +
                   " && echo ok") == "ok";
}

loopVolume::~loopVolume() {
  if (mounted_) shell("umount " + mountPoint_);
  if (!device_.empty()) shell("losetup -d " + device_);
}

}  // namespace monitor::testing
