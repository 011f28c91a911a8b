// The plans' firewall step is the firewall package's Remove, which deletes
// both rules (the dashboard's and the name's).
#include "internal/base/format.h"
#include "internal/install/platform.h"

namespace orvane::install {

base::Error removeFirewallRules() {
  return base::Errorf("the firewall rules: %w", ErrUnsupported);
}

}  // namespace orvane::install
