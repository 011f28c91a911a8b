// Windows Firewall and the Network List Manager exist only on Windows: here
// the rules cannot be changed and the networks are never known.
#include "internal/firewall/firewall.h"

#include "internal/base/format.h"

namespace orvane::firewall {

std::string netshPath() { return "C:\\Windows\\System32\\netsh.exe"; }

base::Error runHidden(const std::string&, const Args&) {
  return base::Error::New("firewall: Windows Firewall is not supported on this system");
}

base::Result<std::vector<Network>> readNetworks() {
  return base::Fail(base::Errorf("%w: not supported on this system", ErrNoNetworkList));
}

}  // namespace orvane::firewall
