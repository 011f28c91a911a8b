/*
 * Builds the callbacks that tie the settings folder, run context and simulator to the agent and
 * monitor, and works out the simulator's runtime. Each callback owns what it captures, except the
 * hook system, which it only refers to.
 */
#include "cmd/orvane-ups/agent_services.h"

#include <utility>

#include "internal/battery/runtime.h"
#include "internal/battery/voltage.h"
#include "internal/catalog/catalog.h"
#include "internal/megatec/megatec.h"

namespace orvane::cmd {

std::function<std::string(base::Duration)> beforeShutdown(std::string dir, base::Context ctx, base::LogFunc log) {
  return beforeShutdown(std::move(dir), std::move(ctx), std::move(log), hook::OS());
}

// sys is captured by reference, so it must outlive the returned function; the other arguments are
// moved in.
std::function<std::string(base::Duration)> beforeShutdown(std::string dir, base::Context ctx, base::LogFunc log,
                                                          hook::System& sys) {
  return [dir = std::move(dir), ctx = std::move(ctx), log = std::move(log), &sys](base::Duration time_left) {
    return hook::BeforeShutdown(dir, ctx, time_left, log, sys);
  };
}

monitor::Opener openSimulator(std::shared_ptr<transport::Sim> sim) {
  return [sim = std::move(sim)]() -> base::Result<std::shared_ptr<transport::Transport>> { return sim; };
}

base::Duration simRuntime(transport::Sim& sim, const battery::Settings& settings) {
  // The unit as the monitor reads it: its rating, its bank from the rating
  // or else from the catalog.
  auto reply = sim.Query(megatec::RatingRequest.Index, megatec::RatingRequest.Length);
  // A failed query becomes an empty rating and the estimate goes on with the catalog's bank; a
  // reply that does not parse ends it with the simulator's own Runtime.
  auto rating = reply ? megatec::ParseRating(*reply) : base::Result<megatec::Rating>(megatec::Rating{});
  if (!rating) return sim.Runtime;
  const battery::Settings filled = catalog::Models().Fill(settings);
  const double bank =
      rating->BatteryVoltage > 0 ? rating->BatteryVoltage : catalog::Models().DeclaredBank(settings.Model);
  const battery::Unit unit{.RatedVolts = rating->Voltage,
                           .RatedAmps = rating->Current,
                           .Cells = battery::Cells(bank),
                           .LoadPercent = sim.Load,
                           .ChargePercent = 100};
  const base::Duration full = battery::Full(filled, unit, sim.Load).Time;
  // A zero or negative figure counts as no answer from the model.
  return full > base::Duration(0) ? full : sim.Runtime;
}

}  // namespace orvane::cmd
