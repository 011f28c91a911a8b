// The plans' firewall step is the firewall package's Remove, which deletes
// both rules (the dashboard's and the name's) and never fails.
#include "internal/firewall/firewall.h"
#include "internal/install/platform.h"

namespace orvane::install {

base::Error removeFirewallRules() { return firewall::Remove(); }

}  // namespace orvane::install
