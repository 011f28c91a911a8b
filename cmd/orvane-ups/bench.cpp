// The bench command: one untested UPS order, watched.
#include "cmd/orvane-ups/commands.h"

namespace orvane::cmd {

int benchCommand(const benchOptions&, std::ostream&, std::ostream& err) { return notBuilt("bench", err); }

}  // namespace orvane::cmd
