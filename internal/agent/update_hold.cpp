/*
 * Holds one deadline and one version; Begin over a running hold replaces both, and a deadline
 * reached exactly counts as run out.
 */
#include "internal/agent/update_hold.h"

namespace orvane::agent {

void UpdateHold::Begin(const base::Time& now, std::string_view version) {
  until_ = now.Add(kFor);
  version_ = std::string(version);
}

void UpdateHold::End() {
  until_ = base::Time();
  version_.clear();
}

std::optional<std::string> UpdateHold::Expire(const base::Time& now) {
  if (!Held() || now.Before(until_)) return std::nullopt;
  // Built first, since End() clears the version.
  std::string detail = version_ + ": service_running";
  End();
  return detail;
}

}  // namespace orvane::agent
