// The protection part of the dashboard's state document.
#pragma once

#include <optional>
#include <string>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/protect/engine.h"
#include "internal/protect/policy.h"

namespace orvane::protect {

struct Protection {
  protect::Policy Policy;
  protect::Phase Phase = kIdle;
  std::string Reason;     // in "grace" and "done" only
  std::string Postponed;  // "timer" or "all"
  std::optional<base::Time> OutageSince;
  std::optional<base::Time> Deadline;
  std::optional<base::Time> LinkLostDeadline;

  // What the engine shows by itself; the agent lays a planned shutdown or a
  // running pre-shutdown program over it.
  static Protection Of(const Engine& engine);

  // JSON object: policy, phase, then reason, postponed and the three times
  // (RFC 3339), each left out when empty or absent.
  void WriteJson(base::JsonWriter& w) const;

  friend bool operator==(const Protection&, const Protection&) = default;
};

}  // namespace orvane::protect
