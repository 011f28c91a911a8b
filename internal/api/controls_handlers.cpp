// Commands to the UPS and its surroundings: battery tests, planned
// shutdowns, the beeper, postponing a countdown, the simulated mains, and
// the log of raw frames.
#include <optional>
#include <string>

#include "internal/agent/refusal.h"
#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/base/format.h"
#include "internal/megatec/bounds.h"
#include "internal/monitor/monitor.h"
#include "internal/transport/sim.h"

namespace orvane::api {

namespace {

// Shared success answer of control and handlePostpone: 200 with {"ok":true}.
void writeOK(ResponseWriter& w) {
  base::JsonWriter doc;
  doc.Object().Field("ok", true).End();
  writeJSON(w, 200, doc);
}

}  // namespace

// Turns the outcome of an agent command into one answer: no error gives 200, bad_test a refused
// field, ups_error 502, and other codes from agent::Refusal go out unchanged with 409, such as
// not_testing when there is no test to cancel.
void Server::Impl::control(ResponseWriter& w, std::string_view words, const base::Error& err) {
  if (!err) {
    writeOK(w);
    return;
  }
  std::string code = agent::Refusal(err);
  // A wrong kind is reported on the minutes field too: {"kind":"weekly"} ends here.
  if (code == "bad_test") {
    failField(w, "minutes");
    return;
  }
  // The client gets just the code, so the error's text goes to the log.
  if (code == "ups_error") {
    log(base::Format("dashboard: %s: %v", words, err));
    fail(w, 502, "ups_error");
    return;
  }
  fail(w, 409, code);
}

void Server::Impl::handleTest(ResponseWriter& w, Request& r) {
  std::optional<std::string> kind;
  std::optional<int64_t> minutes;
  if (!readJSON(w, r, {{"kind", &kind}, {"minutes", &minutes}})) return;
  if (kind && *kind == "cancel") {
    control(w, "cancel test", agent_->CancelTest());
    return;
  }
  // A missing kind or length is passed on as "" or 0 and left to the agent to judge; an empty body
  // ends as bad_test.
  control(w, "battery test", agent_->StartTest(kind.value_or(""), minutes.value_or(0)));
}

void Server::Impl::handleShutdown(ResponseWriter& w, Request& r) {
  // The optional keeps a missing or null value, which is refused, apart from a valid 0.
  std::optional<int64_t> restore;
  if (!readJSON(w, r, {{"restoreMinutes", &restore}})) return;
  // 0: the output stays on.
  if (!restore || (*restore != 0 && !megatec::bounds::kRestoreMinutes.Allows(*restore))) {
    failField(w, "restoreMinutes");
    return;
  }
  control(w, "planned shutdown", agent_->PlanShutdown("manual", *restore));
}

void Server::Impl::handleBeeper(ResponseWriter& w, Request& r) {
  std::optional<bool> on;
  if (!readJSON(w, r, {{"on", &on}})) return;
  if (!on) {
    failField(w, "on");
    return;
  }
  // This outcome bypasses control: success echoes the new state, and a change still pending gets
  // 429, not 409.
  base::Error err = agent_->SetBeeper(*on);
  if (base::Is(err, monitor::ErrNotConnected)) {
    fail(w, 409, "not_connected");
    return;
  }
  if (base::Is(err, agent::ErrBeeperPending)) {
    fail(w, 429, "busy");
    return;
  }
  if (err) {
    log(base::Format("dashboard: beeper: %v", err));
    fail(w, 502, "ups_error");
    return;
  }
  base::JsonWriter doc;
  doc.Object().Field("on", *on).End();
  writeJSON(w, 200, doc);
}

void Server::Impl::handlePostpone(ResponseWriter& w, Request& r) {
  // No field is accepted: an empty body or {} passes, {"now":true} is bad_json.
  if (!readJSON(w, r, {})) return;
  if (!agent_->Postpone()) {
    fail(w, 409, "no_countdown");
    return;
  }
  writeOK(w);
}

void Server::Impl::handleSim(ResponseWriter& w, Request& r) {
  transport::Sim* sim = opt_.Sim;
  if (sim == nullptr) {
    fail(w, 404, "not_found");
    return;
  }
  std::optional<bool> mains;
  std::optional<double> volts;
  if (!readJSON(w, r, {{"mains", &mains}, {"inputVolts", &volts}})) return;
  if (!mains && !volts) {
    failField(w, "mains");
    return;
  }
  // Both values are checked before either is applied, so a refused voltage leaves the mains
  // untouched. The negated range also turns away NaN.
  if (volts && !(*volts >= 0 && *volts <= 300)) {
    failField(w, "inputVolts");
    return;
  }
  if (volts) sim->SetInput(*volts);
  if (mains) sim->SetMains(*mains);
  base::JsonWriter doc;
  doc.Object();
  if (volts) doc.Field("inputVolts", *volts);
  if (mains) doc.Field("mains", *mains);
  doc.End();
  writeJSON(w, 200, doc);
}

void Server::Impl::handleRaw(ResponseWriter& w, Request& r) {
  if (levelOf(r) < kFull) {
    fail(w, 403, "view_only");
    return;
  }
  const std::vector<monitor::Frame> frames = agent_->Frames();
  base::JsonWriter doc;
  doc.Object().Key("frames").Array();
  // With no frames the answer is still a list, {"frames":[]}.
  for (const auto& f : frames) f.WriteJson(doc);
  doc.End().End();
  writeJSON(w, 200, doc);
}

}  // namespace orvane::api
