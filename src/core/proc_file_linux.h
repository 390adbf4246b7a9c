#pragma once
// A kernel text file (/proc, /sys) kept open and read again from its start on every call, so a
// reader that runs several times a second pays no open and close each time.
#include <dirent.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace monitor {

// The whole file when it has at most cap bytes; false or nullopt when it cannot be opened or
// read, or is larger. The first form reuses the caller's buffer.
bool readSmallFile(const std::string& path, std::string& out, std::size_t cap = 1u << 20);
std::optional<std::string> readSmallFile(const std::string& path, std::size_t cap = 1u << 20);

// How the kernel hands out a file's text. Sysfs attributes and single-record /proc files (stat,
// meminfo) produce it whole in one read, so a read shorter than the buffer is its end and no
// second call is needed; record files (diskstats, net/tcp) come a page at a time.
enum class procText { records, whole };

class procFile {
 public:
  explicit procFile(const char* path, procText kind = procText::records);
  ~procFile();
  procFile(const procFile&) = delete;
  procFile& operator=(const procFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // The whole current text, or "" when it cannot be read or exceeds 4 MiB. Valid until the
  // next call.
  std::string_view read();

 private:
  int fd_;
  procText kind_;
  std::string buffer_;
};

// A folder (/proc) kept open and listed again from its start on every pass, for the same reason.
class procFolder {
 public:
  explicit procFolder(const char* path);
  ~procFolder();
  procFolder(const procFolder&) = delete;
  procFolder& operator=(const procFolder&) = delete;

  bool isOpen() const { return dir_ != nullptr; }
  // Starts a pass over the current entries.
  void rewind();
  // The next entry's name, valid until the next call; null at the end of the pass.
  const char* next();

 private:
  DIR* dir_;
};

}  // namespace monitor
