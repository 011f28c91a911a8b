// The run's update checker: built from the command line, handed to the
// dashboard as its Updater, and run as one task of the agent.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "cmd/orvane-ups/options.h"
#include "internal/agent/agent.h"
#include "internal/api/server.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/update/checker.h"

namespace orvane::cmd {

// The checker as the dashboard sees it.
class DashboardUpdater final : public api::Updater {
 public:
  explicit DashboardUpdater(update::Checker* c) : c_(c) {}
  std::optional<api::Release> Available() const override;
  bool Installable() const override;
  base::Error Install(const base::Context& ctx,
                      const std::function<base::Error(const api::Release&)>& confirm) override;
  std::string Code(const base::Error& err) const override;

 private:
  update::Checker* c_;
};

// How the run stands to the service: only the installed service, and none
// of --sim, --dry-run and --no-act, starts installers.
struct UpdateSetting {
  bool service = false;
  std::string self;  // the program's own file; empty when unknown
};

class UpdateTask {
 public:
  // None when the run has no checker (--sim without --update-url).
  static base::Result<std::unique_ptr<UpdateTask>> Build(agent::Agent& agent, const base::LogFunc& log,
                                                         const runOptions& o, const UpdateSetting& how);
  ~UpdateTask() { Join(); }

  api::Updater* Dashboard() { return &dashboard_; }
  update::Checker& Checker() { return *checker_; }
  void Start(const base::Context& ctx);
  // Waits for the task; a task started under a run that has not ended is
  // stopped first.
  void Join();

 private:
  explicit UpdateTask(std::unique_ptr<update::Checker> c) : checker_(std::move(c)), dashboard_(checker_.get()) {}
  std::unique_ptr<update::Checker> checker_;
  DashboardUpdater dashboard_;
  base::CancelFunc stop_;
  std::thread task_;
};

// The manifest keys of --update-key (one Ed25519 key in base64), or the
// built-in ones when it is empty.
base::Result<std::vector<std::string>> updateKeys(const runOptions& o);

// The log line, the event and the refresh of a newer version.
void updateFound(agent::Agent& agent, const base::LogFunc& log, const update::Release& rel);

}  // namespace orvane::cmd
