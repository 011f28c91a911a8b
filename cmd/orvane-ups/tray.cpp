// The tray command: the notification-area icon.
#include "cmd/orvane-ups/commands.h"

namespace orvane::cmd {

int trayCommand(const trayOptions&, std::ostream&, std::ostream& err) { return notBuilt("tray", err); }

}  // namespace orvane::cmd
