// A hint about memory the store is about to fill in one go.
#pragma once

#include <cstddef>

namespace orvane::store {

// Says that [p, p + bytes), memory of an allocation in use, is about to be
// written from end to end: the system may back its whole 2 MiB stretches
// with large pages, so that a long history answer costs a few page faults
// instead of one per 4 KiB, which on a virtual machine can outweigh all the
// parsing. Only a hint: nothing happens when it cannot be given, and no
// byte of the memory changes.
void WillFill(void* p, size_t bytes);

}  // namespace orvane::store
