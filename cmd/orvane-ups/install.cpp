// The install and uninstall commands: rights, the install log and the plans.
#include "cmd/orvane-ups/commands.h"

namespace orvane::cmd {

int installCommand(const installOptions&, std::ostream&, std::ostream& err) { return notBuilt("install", err); }

int uninstallCommand(const uninstallOptions&, std::ostream&, std::ostream& err) { return notBuilt("uninstall", err); }

}  // namespace orvane::cmd
