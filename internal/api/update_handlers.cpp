// The update's install endpoint: every refusal and failure of an update
// becomes one code word.
#include <array>
#include <string>

#include "internal/agent/refusal.h"
#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/base/format.h"

namespace orvane::api {

namespace {

// The agent's errors that refuse an update, in the order they are looked for.
const std::array<const base::Error*, 5> kAgentRefusals = {&agent::ErrOnBattery, &agent::ErrShutdownPlanned,
                                                          &agent::ErrTestRunning, &agent::ErrScheduleSoon,
                                                          &agent::ErrUpdating};
// The checker's codes that refuse rather than fail.
const std::array<std::string_view, 4> kRefusalCodes = {"no_update", "not_supported", "not_service", "busy"};

// Looks through wrapped errors too, so a refusal still counts when the updater adds its own text
// around it.
bool agentRefusal(const base::Error& err) {
  for (const auto* e : kAgentRefusals) {
    if (base::Is(err, *e)) return true;
  }
  return false;
}

// The agent's refusals can also come back out of Install, through the confirmation, so they are
// looked for before the updater is asked for a code.
std::string updateCode(const base::Error& err, const Updater* u) {
  if (agentRefusal(err)) return agent::Refusal(err);
  return u != nullptr ? u->Code(err) : std::string("failed");
}

bool refusedUpdate(const base::Error& err, const std::string& code) {
  if (agentRefusal(err)) return true;
  for (auto c : kRefusalCodes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

void Server::Impl::handleUpdateInstall(ResponseWriter& w, Request& r) {
  // An empty body or {} passes; a body with an unexpected field is answered with 400 bad_json, and
  // nothing is started.
  if (!readJSON(w, r, {})) return;
  Updater* u = opt_.Updates;
  std::optional<Release> rel = u != nullptr ? u->Available() : std::nullopt;
  if (!rel) {
    fail(w, 409, "no_update");
    return;
  }
  // Asked before Install, so that a refusal already known costs no download. The agent can still
  // refuse in the confirmation, as its state may have changed by then.
  base::Error err = agent_->UpdateRefused();
  bool agreed = false;
  if (!err) {
    err = u->Install(r.Ctx, [&](const Release& chosen) {
      base::Error e = agent_->UpdateStarts(chosen.Version);
      if (!e) agreed = true;
      return e;
    });
    // Only a failure after the agent agreed has a hold to undo; a failed download or a refused
    // confirmation never set one.
    if (err && agreed) agent_->UpdateLaunchFailed();
  }
  if (!err) {
    base::JsonWriter doc;
    doc.Object().Field("ok", true).Field("version", rel->Version).End();
    writeJSON(w, 200, doc);
    return;
  }
  std::string code = updateCode(err, u);
  // A refusal is answered without a log line or an event.
  if (refusedUpdate(err, code)) {
    fail(w, 409, code);
    return;
  }
  log(base::Format("dashboard: update to %s: %v", rel->Version, err));
  agent_->Note("update_failed", rel->Version + ": " + code);
  // A code such as launch is no refusal, so it is logged and noted above, yet it answers 409;
  // download and failed answer 502.
  fail(w, code == "download" || code == "failed" ? 502 : 409, code);
}

}  // namespace orvane::api
