/*
 * Copies the engine's present state into a plain value and writes that value as JSON. Of takes the
 * snapshot, which does not follow later observations, and WriteJson works from the snapshot alone,
 * so fields may be changed in between.
 */
#include "internal/protect/protection.h"

namespace orvane::protect {

Protection Protection::Of(const Engine& engine) {
  Protection p;
  p.Policy = engine.Policy();
  p.Phase = engine.Phase();
  p.Reason = engine.Reason();
  p.Postponed = engine.Postponed();
  p.OutageSince = engine.Outage();
  p.Deadline = engine.Deadline();
  p.LinkLostDeadline = engine.LinkLostDeadline();
  return p;
}

void Protection::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Key("policy");
  Policy.WriteJson(w);
  w.Field("phase", Phase);
  if (!Reason.empty()) w.Field("reason", Reason);
  if (!Postponed.empty()) w.Field("postponed", Postponed);
  if (OutageSince) w.Field("outageSince", OutageSince->RFC3339());
  if (Deadline) w.Field("deadline", Deadline->RFC3339());
  if (LinkLostDeadline) w.Field("linkLostDeadline", LinkLostDeadline->RFC3339());
  w.End();
}

}  // namespace orvane::protect
