/*
 * Defines the two errors that callers tell apart with base::Is, however they are wrapped.
 */
#include "internal/update/platform.h"

namespace orvane::update {

const base::Error ErrUnsigned = base::Error::New("update: the program carries no signature");
const base::Error ErrPlatform = base::Error::New("update: not supported on this system");

}  // namespace orvane::update
