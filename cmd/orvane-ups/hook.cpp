// The hook command: the program that runs before a shutdown.
#include "cmd/orvane-ups/commands.h"

namespace orvane::cmd {

int hookCommand(const hookOptions&, std::ostream&, std::ostream& err) { return notBuilt("hook", err); }

}  // namespace orvane::cmd
