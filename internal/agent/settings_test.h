// One part of the agent's settings changed for a test, handed over the way
// the dashboard hands them: the whole set at once. Tests only.
#pragma once

#include <functional>

#include "internal/agent/agent.h"

namespace orvane::agent::testing {

inline void Change(Agent& a, const std::function<void(Settings&)>& edit) {
  Settings s = a.Applied();
  edit(s);
  a.Apply(s);
}

}  // namespace orvane::agent::testing
