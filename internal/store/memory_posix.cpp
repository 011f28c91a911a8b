#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "internal/store/memory.h"

namespace orvane::store {

void WillFill(void* p, size_t bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
#ifdef MADV_HUGEPAGE
  {
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t last = (start + bytes) & ~(kLarge - 1);
    // Only large pages wholly inside the range: the memory around it may
    // belong to other allocations. Pages already mapped stay as they are.
    if (bytes >= kLarge && first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
#ifdef MADV_POPULATE_WRITE
  {
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t last = (start + bytes) & ~(page - 1);
    // Maps the missing pages as a write to each would, all in one call; a
    // page already mapped keeps its bytes. Older kernels refuse: no harm.
    if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  }
#endif
}

void* MapBlock(size_t bytes) {
  // Twice the size, then the ends cut off, for a block aligned to its size.
  void* raw = ::mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + bytes - 1) / bytes * bytes;
  if (aligned > start) (void)::munmap(raw, aligned - start);
  if (const uintptr_t end = start + 2 * bytes; end > aligned + bytes) {
    (void)::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  }
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  (void)::madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void UnmapBlock(void* p, size_t bytes) { (void)::munmap(p, bytes); }

}  // namespace orvane::store
