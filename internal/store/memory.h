// A hint about memory the store is about to fill in one go.
#pragma once

#include <cstddef>

namespace orvane::store {

// Asks the system to back the whole 2 MiB stretches of [p, p + bytes) with
// large pages, before anything is written there: a long history answer then
// costs a few page faults instead of one per 4 KiB, which on a virtual
// machine can be most of the reading. Only a hint: nothing happens when it
// cannot be given, and the memory's content is never touched.
void AdviseLargePages(void* p, size_t bytes);

}  // namespace orvane::store
