#include <windows.h>

#include "internal/store/memory.h"

namespace orvane::store {

// Large pages on Windows need a privilege an agent does not hold, and its
// page faults are cheap anyway: no hint.
void WillFill(void*, size_t) {}

// Committed at once, as the rows are about to be written; no large pages
// either, for the same reason.
void* MapBlock(size_t bytes) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void UnmapBlock(void* p, size_t) { (void)::VirtualFree(p, 0, MEM_RELEASE); }

}  // namespace orvane::store
