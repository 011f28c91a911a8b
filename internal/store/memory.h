// Memory for the rows the store reads back, and hints about it.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "internal/base/mutex.h"

namespace orvane::store {

// Says that [p, p + bytes), memory of an allocation in use, is about to be
// written from end to end: the system may map its pages in one call rather
// than one page fault per 4 KiB. On a virtual machine each fault costs
// microseconds, which for a day file's rows can outweigh all the parsing.
// Only a hint: nothing happens when it cannot be given, and no byte of the
// memory changes.
void WillFill(void* p, size_t bytes);

// A block of bytes of fresh memory, aligned to its size where the system
// allows, which the system may back with large pages; nullptr when none is
// to be had.
void* MapBlock(size_t bytes);
void UnmapBlock(void* p, size_t bytes);

// Room for the rows of the days the store keeps. A month of them is some
// 10 MB, and fresh memory taken 4 KiB at a time costs a page fault per page:
// the days go one after another into blocks of 2 MiB the system may back
// with large pages, a few faults for the lot. Room inside a block is not
// used twice; the block is given back once the last day in it goes (days
// are kept and dropped in much the same order). At most max_blocks blocks
// are held, so a pattern that strands a day in each costs no more than
// that: beyond it, and for anything over a quarter of a block, Take says no
// and the caller uses the heap.
class RowArena {
 public:
  static constexpr size_t kBlock = size_t{2} << 20;

  explicit RowArena(size_t max_blocks) : max_(max_blocks) {}
  ~RowArena();
  RowArena(const RowArena&) = delete;
  RowArena& operator=(const RowArena&) = delete;

  // bytes of room aligned for any row, or nullptr (see above).
  void* Take(size_t bytes) EXCLUDES(mu_);
  // Gives back the bytes of room at p that Take returned; false, and
  // nothing done, when p is not the arena's.
  bool Give(void* p, size_t bytes) EXCLUDES(mu_);
  // Blocks held (for tests).
  size_t Blocks() const EXCLUDES(mu_);

 private:
  struct Block {
    char* base = nullptr;
    size_t used = 0;  // bytes handed out from the start
    size_t live = 0;  // pieces not yet given back
  };
  // The block holding p, or blocks_.end().
  std::vector<Block>::iterator Find(const void* p) REQUIRES(mu_);

  const size_t max_;
  mutable base::Mutex mu_;
  std::vector<Block> blocks_ GUARDED_BY(mu_);  // the last one is the one filled next
};

// An allocator that takes room from an arena when it has one and the arena
// agrees, and from the heap otherwise.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;
  // A container moved into keeps the arena of the one moved from.
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  ArenaAllocator() = default;
  explicit ArenaAllocator(std::shared_ptr<RowArena> arena) : arena_(std::move(arena)) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.arena_) {}

  T* allocate(size_t n) {
    if (arena_) {
      if (void* p = arena_->Take(n * sizeof(T))) return static_cast<T*>(p);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    if (!arena_ || !arena_->Give(p, n * sizeof(T))) std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator& b) { return a.arena_ == b.arena_; }

 private:
  template <class U>
  friend class ArenaAllocator;
  // Shared: rows handed out may outlive the store that read them.
  std::shared_ptr<RowArena> arena_;
};

}  // namespace orvane::store
