// The console tools over the UPS and the agent.
#include "cmd/orvane-ups/commands.h"

namespace orvane::cmd {

int serviceCommand(const serviceOptions&, std::ostream&, std::ostream& err) { return notBuilt("service", err); }

int eventsCommand(const eventsOptions&, std::ostream&, std::ostream& err) { return notBuilt("events", err); }

int statusCommand(const statusOptions&, std::ostream&, std::ostream& err) { return notBuilt("status", err); }

int beeperCommand(const beeperOptions&, std::ostream&, std::ostream& err) { return notBuilt("beeper", err); }

int watchCommand(const watchOptions&, std::ostream&, std::ostream& err) { return notBuilt("watch", err); }

int probeCommand(const probeOptions&, std::ostream&, std::ostream& err) { return notBuilt("probe", err); }

}  // namespace orvane::cmd
