#pragma once
// Memory for handing accepted sockets over from the accepting thread to the I/O threads. A block
// taken on one thread and given back on another would settle in the sessions' heaps and pin
// their pages; these blocks are kept for reuse instead, so the hand-off allocates nothing once
// warm.
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace monitor {

class handoffBlocks {
 public:
  static constexpr std::size_t blockSize = 256;
  static constexpr std::size_t kept = 64;

  handoffBlocks() { free_.reserve(kept); }
  ~handoffBlocks() {
    for (void* p : free_) ::operator delete(p);
  }
  handoffBlocks(const handoffBlocks&) = delete;
  handoffBlocks& operator=(const handoffBlocks&) = delete;

  void* take(std::size_t n) {
    if (n > blockSize) return ::operator new(n);
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        void* p = free_.back();
        free_.pop_back();
        return p;
      }
    }
    return ::operator new(blockSize);
  }
  void give(void* p, std::size_t n) {
    if (n <= blockSize) {
      std::lock_guard lock(mutex_);
      if (free_.size() < kept) return free_.push_back(p);
    }
    ::operator delete(p);
  }

 private:
  std::mutex mutex_;
  std::vector<void*> free_;
};

// An allocator over the blocks, for asio::bind_allocator. It shares them: a hand-off destroyed
// unrun may release the server, and with it the owner's share, before its block is given back.
template <class T>
struct handoffAllocator {
  using value_type = T;
  explicit handoffAllocator(std::shared_ptr<handoffBlocks> b) : blocks(std::move(b)) {}
  template <class U>
  handoffAllocator(const handoffAllocator<U>& other) : blocks(other.blocks) {}
  T* allocate(std::size_t n) { return static_cast<T*>(blocks->take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { blocks->give(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const handoffAllocator<U>& other) const {
    return blocks == other.blocks;
  }
  std::shared_ptr<handoffBlocks> blocks;
};

}  // namespace monitor
