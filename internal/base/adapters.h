// The system's adapter list, read whole (Windows only: included by
// *_windows.cpp files).
#pragma once

#include <vector>

namespace orvane::base {

// GetAdaptersAddresses for family with flags, into buf: asked again while the
// list grows between asking its size and reading it, a few times at most.
// Returns the system's code (NO_ERROR, ERROR_NO_DATA, ...); on NO_ERROR buf
// starts with the first IP_ADAPTER_ADDRESSES.
unsigned long ReadAdapterList(unsigned long family, unsigned long flags, std::vector<unsigned char>& buf);

}  // namespace orvane::base
