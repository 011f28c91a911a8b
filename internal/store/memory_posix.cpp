#include <sys/mman.h>

#include <cstdint>

#include "internal/store/memory.h"

namespace orvane::store {

void AdviseLargePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t last = (start + bytes) & ~(kLarge - 1);
  // Only whole large pages inside the range: the stretches around it may
  // belong to other allocations.
  if (bytes < kLarge || last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace orvane::store
