/*
 * Hands out room by moving an offset forward through the last block, and frees by counting. Take
 * rounds, reserves and counts a piece; Give finds its block by address and unmaps it when the
 * count reaches zero. Both hold mu_ throughout, so offset, count and block list change together.
 */
#include "internal/store/memory.h"

#include <algorithm>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ORVANE_ARENA_ASAN)
#define ORVANE_ARENA_ASAN 1
#endif
#ifdef ORVANE_ARENA_ASAN
#include <sanitizer/asan_interface.h>
// Room not handed out, or given back, stays poisoned: a row read after its
// day went is still caught.
#define ORVANE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ORVANE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ORVANE_POISON(p, n) ((void)(p), (void)(n))
#define ORVANE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace orvane::store {

namespace {

constexpr size_t kAlign = 64;  // a cache line: no row straddles two pieces' lines

}  // namespace

RowArena::~RowArena() {
  for (const Block& b : blocks_) {
    ORVANE_UNPOISON(b.base, kBlock);
    UnmapBlock(b.base, kBlock);
  }
}

void* RowArena::Take(size_t bytes) {
  if (bytes == 0 || bytes > kBlock / 4) return nullptr;
  // Rounds up to whole cache lines, so 100 bytes take 128 and every offset stays a multiple of 64.
  const size_t need = (bytes + kAlign - 1) & ~(kAlign - 1);
  base::MutexLock lock(mu_);
  // Only the last block is tried; a tail too short for this piece is left unused once another
  // block follows.
  if (blocks_.empty() || kBlock - blocks_.back().used < need) {
    if (blocks_.size() >= max_) return nullptr;
    void* base = MapBlock(kBlock);
    if (base == nullptr) return nullptr;
    ORVANE_POISON(base, kBlock);
    blocks_.push_back({static_cast<char*>(base), 0, 0});
  }
  Block& b = blocks_.back();
  char* p = b.base + b.used;
  b.used += need;
  ++b.live;
  // Unpoisons the bytes asked for, not the rounded size, so an overrun into the padding is caught
  // too.
  ORVANE_UNPOISON(p, bytes);
  return p;
}

std::vector<RowArena::Block>::iterator RowArena::Find(const void* p) {
  const char* c = static_cast<const char*>(p);
  return std::find_if(blocks_.begin(), blocks_.end(),
                      [c](const Block& b) { return c >= b.base && c < b.base + kBlock; });
}

bool RowArena::Give(void* p, size_t bytes) {
  base::MutexLock lock(mu_);
  auto it = Find(p);
  if (it == blocks_.end()) return false;
  ORVANE_POISON(p, bytes);
  if (it->live > 0 && --it->live == 0) {
    // Poison marks outlive the mapping, and would trip whatever is mapped at these addresses next.
    ORVANE_UNPOISON(it->base, kBlock);
    UnmapBlock(it->base, kBlock);
    // If this was the last block, the one before it is filled again from its old offset.
    blocks_.erase(it);
  }
  return true;
}

size_t RowArena::Blocks() const {
  base::MutexLock lock(mu_);
  return blocks_.size();
}

}  // namespace orvane::store
