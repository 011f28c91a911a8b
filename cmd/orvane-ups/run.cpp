// The run command: the agent in a console or as the service.
#include "cmd/orvane-ups/commands.h"

namespace orvane::cmd {

int runCommand(const runOptions&, std::ostream&, std::ostream& err) { return notBuilt("run", err); }

}  // namespace orvane::cmd
