/*
 * Reads the list into a growing buffer: when 16 KB is too small, the call stores the needed size
 * and the next of four tries uses it.
 */
#include "internal/base/adapters.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

namespace orvane::base {

unsigned long ReadAdapterList(unsigned long family, unsigned long flags, std::vector<unsigned char>& buf) {
  ULONG size = 16 * 1024;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(family, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  return rc;
}

}  // namespace orvane::base
