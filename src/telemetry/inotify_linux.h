#pragma once
// The kernel's notices of entries made, removed or renamed in one folder, so a reader that asks
// "is it still (not) there?" several times a second pays one empty read instead of a path look.
#include <string>

namespace monitor {

class folderWatch {
 public:
  explicit folderWatch(std::string folder);
  ~folderWatch();
  folderWatch(const folderWatch&) = delete;
  folderWatch& operator=(const folderWatch&) = delete;

  // False while no watch could be had on the folder (then nothing can be told).
  bool watching() const { return watch_ >= 0; }
  // Whether an entry of the folder may have been made, removed or renamed since the previous
  // call; true at the first call, after lost notices, and at every call without a watch.
  // Empties the queue.
  bool changed();

 private:
  void arm();

  std::string folder_;
  int fd_ = -1;
  int watch_ = -1;
  bool first_ = true;
};

}  // namespace monitor
