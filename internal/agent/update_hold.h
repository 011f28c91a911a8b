// The update hold: from the moment an update starts until the installer
// takes this agent down, tests, shutdowns and other updates are refused. An
// agent still running when the hold runs out takes the update as failed.
// Not locked: the agent's mutex guards it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/time.h"

namespace orvane::agent {

class UpdateHold {
 public:
  // How long an update may take to take the agent down.
  static constexpr base::Duration kFor = std::chrono::seconds(180);

  bool Held() const { return !until_.IsZero(); }
  // The hold's end; zero without a hold.
  const base::Time& Until() const { return until_; }

  // The hold for version begins at now.
  void Begin(const base::Time& now, std::string_view version);
  // Ends the hold quietly (the installer did not start).
  void End();
  // Ends a hold whose time is up at now and gives the detail of its
  // update_failed event; nothing while it holds, or without a hold.
  std::optional<std::string> Expire(const base::Time& now);

 private:
  base::Time until_;  // zero: no hold
  std::string version_;
};

}  // namespace orvane::agent
