#include <sys/mman.h>

#include <cstdint>

#include "internal/store/memory.h"

namespace orvane::store {

void WillFill(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t last = (start + bytes) & ~(kLarge - 1);
  // Only large pages wholly inside the range: the memory around it may
  // belong to other allocations. Pages already mapped stay as they are.
  if (bytes >= kLarge && first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace orvane::store
