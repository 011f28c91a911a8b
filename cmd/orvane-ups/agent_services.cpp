#include "cmd/orvane-ups/agent_services.h"

#include <utility>

namespace orvane::cmd {

std::function<std::string(base::Duration)> beforeShutdown(std::string dir, base::Context ctx, base::LogFunc log) {
  return beforeShutdown(std::move(dir), std::move(ctx), std::move(log), hook::OS());
}

std::function<std::string(base::Duration)> beforeShutdown(std::string dir, base::Context ctx, base::LogFunc log,
                                                          hook::System& sys) {
  return [dir = std::move(dir), ctx = std::move(ctx), log = std::move(log), &sys](base::Duration time_left) {
    return hook::BeforeShutdown(dir, ctx, time_left, log, sys);
  };
}

monitor::Opener openSimulator(std::shared_ptr<transport::Sim> sim) {
  return [sim = std::move(sim)]() -> base::Result<std::shared_ptr<transport::Transport>> { return sim; };
}

}  // namespace orvane::cmd
