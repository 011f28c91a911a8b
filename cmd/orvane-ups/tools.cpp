// The console tools over the UPS and the agent.
#include "cmd/orvane-ups/tools.h"
#include "internal/base/u8path.h"

#include <chrono>
#include <filesystem>
#include <ostream>

#include <nlohmann/json.hpp>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/platform.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/json_read.h"
#include "internal/base/local_agent.h"
#include "internal/base/time_layouts.h"
#include "internal/config/config.h"
#include "internal/megatec/megatec.h"
#include "internal/store/store.h"
#include "internal/transport/sim.h"
#include "internal/transport/usb.h"

namespace orvane::cmd {

using namespace std::chrono_literals;

namespace {

// Carries out the console tools over a Toolbox, which supplies the link, the simulator, the HTTP
// client, the clock and the context, so that tests can replace them. status and beeper look for
// the agent first and go through it, opening the UPS themselves when none answers; watch and probe
// refuse to run beside an agent, because it holds the link. With sim set, the search for the agent
// is skipped. events needs neither and reads the store in the settings folder. The functions
// ending in Command call the ones ending in With on the real toolbox.
constexpr base::Duration kAgentTimeout = 2s;
// Far more than any state document; another program on the port cannot make
// the tools keep more.
constexpr int64_t kMaxStateBytes = 8 << 20;

const char* const kNoReading = "the agent is running but has no reading from the UPS yet";
const char* const kNotConfirmed = "the UPS did not confirm the beeper change";

// Closes a link the command opened, on every way out.
struct Closer {
  // Shared with the client, so the link still exists when this destructor closes it, whichever of
  // the two goes first.
  std::shared_ptr<transport::Transport> t;
  ~Closer() {
    // The error is dropped: the exit code is already chosen by then.
    if (t) (void)t->Close();
  }
};

std::string timeOfDay(const Toolbox& t) { return t.Clock->Now().In(base::Local()).Format(base::layout::ClockSeconds); }

}  // namespace

// Leaves Ctx at the toolbox's default; watchCommand puts in one that ends with Ctrl+C.
Toolbox hostTools() {
  Toolbox t;
  t.OpenUSB = [] { return transport::Open(); };
  t.NewSim = []() -> std::shared_ptr<transport::Transport> { return transport::NewSim({}); };
  t.HTTP = base::DefaultHttpClient();
  t.Clock = &base::SystemClock();
  return t;
}

int64_t agentPort(const std::string& dir) {
  auto [cfg, err] = config::Load(dir);
  (void)err;  // an unusable file means the default port, as the agent uses it then
  return cfg.Port;
}

namespace {

constexpr base::AgentQuery kAgentQuery{kAgentTimeout, kMaxStateBytes};
const char* const kAnother = "another program answers there";

// The rest of what the tools read of an agent's state document (its version
// is there already); false when the document holds something else there.
bool readState(const base::Json& v, agentState* out) {
  // Filled aside and moved out at the end, so a refused document leaves *out as the caller had it.
  agentState s;
  // On a const document operator[] needs the key to exist, so pass only documents that came from
  // AskAgentAt or FindAgent.
  s.version = v["agent"]["version"].get<std::string>();
  if (auto link = v.find("link"); link != v.end()) {
    if (!link->is_string()) return false;
    s.link = link->get<std::string>();
  }
  // A missing or null ups is a valid answer, an agent without a reading, and leaves s.ups empty.
  // One that does not decode makes the whole document unusable.
  if (auto snap = v.find("ups"); snap != v.end() && !snap->is_null()) {
    auto decoded = ups::SnapshotFromJson(*snap);
    if (!decoded) return false;
    s.ups = *decoded;
  }
  // This part is read leniently: a value of the wrong type is passed over and its default kept, so
  // an odd protect section does not hide the UPS reading from the tools.
  if (auto protect = v.find("protect"); protect != v.end() && protect->is_object()) {
    if (auto phase = protect->find("phase"); phase != protect->end() && phase->is_string()) {
      s.phase = phase->get<std::string>();
    }
    if (auto deadline = protect->find("deadline"); deadline != protect->end() && deadline->is_string()) {
      if (auto at = base::ParseRFC3339(deadline->get<std::string>())) s.deadline = *at;
    }
    if (auto policy = protect->find("policy"); policy != protect->end() && policy->is_object()) {
      auto enabled = policy->find("enabled");
      auto action = policy->find("action");
      // Either of two settings disarms: enabled set to false, or the action "none". A policy of
      // {"enabled": true, "action": "none"} therefore ends with armed false.
      if (enabled != policy->end() && enabled->is_boolean() && !enabled->get<bool>()) s.armed = false;
      if (action != policy->end() && action->is_string()) {
        s.action = action->get<std::string>();
        if (s.action == "none") s.armed = false;
      }
    }
  }
  *out = std::move(s);
  return true;
}

}  // namespace

// Asks one known address, without searching. On false, state is empty and why, which may be null,
// tells the reason.
bool askAgent(const Toolbox& t, const std::string& url, agentState* state, std::string* why) {
  *state = {};
  auto doc = base::AskAgentAt(t.Ctx, *t.HTTP, url, kAgentQuery);
  // Chosen before the document is read: if one arrived and readState then refuses it, the reason
  // is that something else answers there.
  std::string said = doc ? kAnother : doc.error().Text();
  if (doc && readState(*doc, state)) return true;
  if (why) *why = std::move(said);
  return false;
}

std::optional<std::string> findAgent(const Toolbox& t, int64_t port, agentState* state, std::string* why) {
  *state = {};
  auto found = base::FindAgent(t.Ctx, *t.HTTP, port, kAgentQuery);
  if (found && readState(found->State, state)) return found->URL;
  // Two failures share this line: a reply was found but its state does not fit, which names the
  // address, or nothing usable was found at all.
  if (why) *why = found ? found->URL + ": " + kAnother : found.error().Text();
  return std::nullopt;
}

// Posts a JSON body and returns the HTTP status, whatever it is. Only a request that got no answer
// is an error here, so the caller must judge codes such as 429 itself.
base::Result<int> tellAgent(const Toolbox& t, const std::string& url, const std::string& path,
                            const std::string& json) {
  base::HttpRequest req;
  req.Method = "POST";
  req.URL = url + path;
  req.Headers = {{"Content-Type", "application/json"}};
  req.Body = json;
  req.Timeout = kAgentTimeout;
  req.MaxBody = kMaxStateBytes;
  auto r = t.HTTP->Do(t.Ctx, req);
  if (!r) return base::Fail(r.error());
  return r->Status;
}

bool agentOwnsUPS(const Toolbox& t, const std::string& dir, std::ostream& err) {
  agentState state;
  // The state's content does not matter: an agent that has no reading yet owns the link too. The
  // message is printed here, so callers just return their failure code.
  if (!findAgent(t, agentPort(dir), &state)) return false;
  err << "error: the Orvane UPS agent is running and owns the UPS connection.\n"
         "Use `orvane-ups status` or the dashboard, or stop the agent first.\n";
  return true;
}

base::Result<ups::Client> openClient(const Toolbox& t, bool sim) {
  if (sim) return ups::Client(t.NewSim());
  auto link = t.OpenUSB();
  if (!link) return base::Fail(link.error());
  return ups::Client(*link);
}

// Tries up to three times, with 700ms after a failed read, and returns the first reading that
// succeeds. If all fail, the caller gets the error of the last one.
base::Result<ups::Snapshot> readWithRetry(const Toolbox& t, ups::Client& c) {
  base::Error last;
  for (int i = 0; i < 3; ++i) {
    auto s = c.Read(t.Clock->Now());
    if (s) return s;
    last = s.error();
    // Sleep gives false once the context has ended; the read's own error is then returned, not one
    // about the interruption.
    if (!t.Clock->Sleep(t.Ctx, 700ms)) break;
  }
  return base::Fail(last);
}

std::string figure(const megatec::Status& s, megatec::Fields field, double value, const char* format) {
  // Without this check a field the UPS filled with dashes would be printed as if its stored number
  // had been measured.
  if (!s.Reported(field)) return "--";
  return base::Format(format, value);
}

void showSnapshot(std::ostream& out, bool json, const ups::Snapshot& s) {
  if (json) {
    base::JsonWriter w(2);
    s.WriteJson(w);
    out << w.Finish();
    return;
  }
  const megatec::Status& st = s.Status;
  using megatec::FieldBatteryVoltage, megatec::FieldFrequency, megatec::FieldInputVoltage, megatec::FieldLoadPercent,
      megatec::FieldOutputVoltage, megatec::FieldTemperature;
  // A rating the UPS leaves blank reads as 0: the dashboard shows it as "–", and so does this.
  auto rated = [](double v) { return v == 0 ? std::string("\u2013") : base::Format("%.0f", v); };
  out << base::Format("ups      %s, firmware %s, rated %s V / %s A / %s V battery\n",
                      s.Info.Model.empty() ? "unbranded unit" : s.Info.Model,
                      s.Info.Version.empty() ? "unknown" : s.Info.Version, rated(s.Rating.Voltage),
                      rated(s.Rating.Current), rated(s.Rating.BatteryVoltage));
  out << base::Format("state    %s\n", ups::StateText(s.State));
  out << base::Format("input    %s V  %s Hz\n", figure(st, FieldInputVoltage, st.InputVoltage, "%.1f"),
                      figure(st, FieldFrequency, st.Frequency, "%.1f"));
  out << base::Format("output   %s V  load %s %%\n", figure(st, FieldOutputVoltage, st.OutputVoltage, "%.1f"),
                      figure(st, FieldLoadPercent, static_cast<double>(st.LoadPercent), "%.0f"));
  const bool volts = st.Reported(FieldBatteryVoltage);
  std::string charge = base::Format("about %d %% (estimate)", s.Battery.ChargePercent);
  if (s.Battery.ChargeUnknown) {
    // The stronger text blames the reading, so it needs the figures the estimate rests on: the
    // voltage and, on battery, the load as well. On battery with the voltage there but the load
    // shown as "--", the text is plain "charge unknown".
    charge = volts && (!st.Flags.UtilityFail || st.Reported(FieldLoadPercent))
                 ? "charge unknown: the reading fits the battery bank in no way"
                 : "charge unknown";
  }
  // The bank and cell voltages come from the battery reading, so without one they are left out
  // instead of printed as figures.
  if (!volts) {
    out << base::Format("battery  -- V  %s\n", charge);
  } else {
    out << base::Format("battery  %.1f V (%.2f V/cell x %d)  %s\n", s.Battery.BankVoltage, s.Battery.CellVoltage,
                        s.Battery.Cells, charge);
  }
  out << base::Format("temp     %s C\n", figure(st, FieldTemperature, st.Temperature, "%.1f"));
  out << base::Format("beeper   %s\n", onOff(st.Flags.BeeperOn));
}

// Asks the agent for the opposite of the beeper state it last reported, then waits until its state
// shows the change. An accepted request alone is not reported as success.
base::Error beeperViaAgent(const Toolbox& t, const std::string& url, std::ostream& out, const agentState& state) {
  if (!state.ups) return base::Error::New(kNoReading);
  const bool was = state.ups->Status.Flags.BeeperOn;
  // Sends the wanted value, not a toggle: with the beeper on, the body is {"on":false}.
  auto status = tellAgent(t, url, "/api/beeper", base::Format("{\"on\":%t}", !was));
  if (!status) return status.error();
  if (*status == 429) return base::Error::New("a beeper change is still in progress; try again in a few seconds");
  if (*status != 200) return base::Errorf("the agent refused the command (HTTP %d)", *status);
  // Up to eight looks with a second before each. A look that fails or finds no reading is not an
  // error; it just uses up one of the eight. An interrupted wait ends in the not-confirmed error,
  // although the change may still take effect.
  for (int i = 0; i < 8; ++i) {
    if (!t.Clock->Sleep(t.Ctx, 1s)) break;
    agentState now;
    if (askAgent(t, url, &now) && now.ups && now.ups->Status.Flags.BeeperOn != was) {
      out << base::Format("beeper   %s -> %s\n", onOff(was), onOff(!was));
      return {};
    }
  }
  return base::Error::New(kNotConfirmed);
}

int statusWith(const Toolbox& t, const statusOptions& o, std::ostream& out, std::ostream& err) {
  if (!o.sim) {
    // A folder typed wrong would otherwise read as the default port's agent
    // or none, and the UPS itself.
    std::error_code ec;
    // Checked only when the folder was typed: the default one may not exist yet, and then the
    // default port applies.
    if (o.dirGiven && !std::filesystem::is_directory(base::U8Path(o.dir), ec)) {
      err << base::Format("error: no such folder: %s\n", o.dir);
      return kExitFailed;
    }
    agentState state;
    std::string why;
    const int64_t port = agentPort(o.dir);
    if (findAgent(t, port, &state, &why)) {
      // Stops here and does not turn to the UPS itself, because the running agent holds the link.
      // The link word tells the user what state the agent reports for it.
      if (!state.ups) {
        err << base::Format("error: %v (link: %s)\n", kNoReading, state.link);
        return kExitFailed;
      }
      showSnapshot(out, o.json, *state.ups);
      return kExitOK;
    }
    // Before any error of the UPS link: the agent is not what answered.
    err << base::Format("note: no Orvane UPS agent answers on port %d (%s); reading the UPS itself\n", port, why);
  }
  auto c = openClient(t, o.sim);
  if (!c) {
    err << "error: " << c.error().Text() << "\n";
    return kExitFailed;
  }
  // Takes its own share of the link, so every return below closes it.
  Closer closer{c->T};
  auto snap = readWithRetry(t, *c);
  if (!snap) {
    err << "error: " << snap.error().Text() << "\n";
    return kExitFailed;
  }
  showSnapshot(out, o.json, *snap);
  return kExitOK;
}

int beeperWith(const Toolbox& t, const beeperOptions& o, std::ostream& out, std::ostream& err) {
  if (!o.sim) {
    agentState state;
    if (auto url = findAgent(t, agentPort(o.dir), &state)) {
      // Once an agent was found, its failure is final: trying the USB link next would compete with
      // the agent for it.
      if (base::Error e = beeperViaAgent(t, *url, out, state)) {
        err << "error: " << e.Text() << "\n";
        return kExitFailed;
      }
      return kExitOK;
    }
  }
  auto c = openClient(t, o.sim);
  if (!c) {
    err << "error: " << c.error().Text() << "\n";
    return kExitFailed;
  }
  Closer closer{c->T};
  // The direct order is a toggle, so the state before it must be known first; without it the loop
  // below could not tell a change from the old state.
  auto first = c->Status();
  if (!first) {
    err << "error: " << first.error().Text() << "\n";
    return kExitFailed;
  }
  if (base::Error e = c->ToggleBeeper()) {
    err << "error: " << e.Text() << "\n";
    return kExitFailed;
  }
  const bool was = first->Flags.BeeperOn;
  for (int i = 0; i < 6; ++i) {
    if (!t.Clock->Sleep(t.Ctx, 1s)) break;
    auto now = c->Status();
    // A failed read right after the order does not end the command; it uses up one of the six
    // tries.
    if (!now) continue;
    if (now->Flags.BeeperOn != was) {
      out << base::Format("beeper   %s -> %s\n", onOff(was), onOff(!was));
      return kExitOK;
    }
  }
  err << "error: " << kNotConfirmed << "\n";
  return kExitFailed;
}

int watchWith(const Toolbox& t, const watchOptions& o, std::ostream& out, std::ostream& err) {
  if (!o.sim && agentOwnsUPS(t, o.dir, err)) return kExitFailed;
  auto c = openClient(t, o.sim);
  if (!c) {
    err << "error: " << c.error().Text() << "\n";
    return kExitFailed;
  }
  Closer closer{c->T};
  using megatec::FieldBatteryVoltage, megatec::FieldInputVoltage, megatec::FieldLoadPercent,
      megatec::FieldOutputVoltage, megatec::FieldTemperature;
  // A count of 0 runs until the context ends. The wait comes before each reading but the first, so
  // 3 readings with 2s between them take 4s of waiting.
  for (int64_t i = 0; o.count == 0 || i < o.count; ++i) {
    if (i > 0 && !t.Clock->Sleep(t.Ctx, o.every)) break;
    // Catches a context that ended before the first reading, where no wait has noticed it.
    if (t.Ctx.Done()) break;
    const std::string at = timeOfDay(t);
    auto s = c->Status();
    // A failed read becomes a line of its own and the watching goes on, so a short loss of the
    // link shows in the output and the exit code stays kExitOK.
    if (!s) {
      out << base::Format("%s  error: %v\n", at, s.error());
    } else if (s->Blank()) {
      out << base::Format("%s  warming up (empty reading)\n", at);
    } else {
      out << base::Format("%s  %-11s in %s V  out %s V  load %s %%  batt %s V  %s C  beeper %s\n", at,
                          ups::StateText(ups::StateOf(*s)), figure(*s, FieldInputVoltage, s->InputVoltage, "%.1f"),
                          figure(*s, FieldOutputVoltage, s->OutputVoltage, "%.1f"),
                          figure(*s, FieldLoadPercent, static_cast<double>(s->LoadPercent), "%.0f"),
                          figure(*s, FieldBatteryVoltage, s->BatteryVoltage, "%.2f"),
                          figure(*s, FieldTemperature, s->Temperature, "%.1f"), onOff(s->Flags.BeeperOn));
    }
    // Shows each line at once, also when the output goes to a pipe or a file.
    out.flush();
  }
  return kExitOK;
}

// Sends the three queries over the bare link, without the client, so the replies are shown as they
// arrived, before any decoding. A query that fails is part of the result: its error stands in its
// line, the next query still runs, and the exit code is kExitOK.
int probeWith(const Toolbox& t, const probeOptions& o, std::ostream& out, std::ostream& err) {
  if (agentOwnsUPS(t, o.dir, err)) return kExitFailed;
  auto link = t.OpenUSB();
  if (!link) {
    err << "error: " << link.error().Text() << "\n";
    return kExitFailed;
  }
  Closer closer{*link};
  struct Query {
    const char* name;
    megatec::Request req;
  };
  for (const Query& q :
       {Query{"Q1", megatec::StatusRequest}, Query{"F", megatec::RatingRequest}, Query{"I", megatec::InfoRequest}}) {
    // Real time, not the toolbox's clock, because the point is how long the device takes.
    auto start = std::chrono::steady_clock::now();
    auto reply = (*link)->Query(q.req.Index, q.req.Length);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    // Microseconds divided by 1000 keep the fraction: 12345 is shown as 12.3 ms. %q quotes the
    // reply, which makes its closing carriage return visible.
    out << base::Format("%-3s %5.1f ms  %q  err=%v\n", q.name, static_cast<double>(took.count()) / 1000,
                        reply ? *reply : std::string(), reply ? base::Error() : reply.error());
  }
  return kExitOK;
}

int eventsWith(const eventsOptions& o, std::ostream& out, std::ostream& err) {
  // A folder typed wrong would otherwise read as an empty event log (and
  // be made by the store's opening).
  std::error_code ec;
  if (!std::filesystem::is_directory(base::U8Path(o.dir), ec)) {
    err << base::Format("error: no such folder: %s\n", o.dir);
    return kExitFailed;
  }
  auto st = store::Store::Open(base::JoinPath(o.dir, "data"));
  if (!st) {
    err << "error: " << st.error().Text() << "\n";
    return kExitFailed;
  }
  store::EventList list = (*st)->Events(o.limit);
  // The list carries its own error, so this must be looked at before the empty case; otherwise a
  // failed read would be printed as "no events yet".
  if (list.Err) {
    err << "error: " << list.Err.Text() << "\n";
    return kExitFailed;
  }
  if (list.Events.empty()) {
    out << "no events yet\n";
    return kExitOK;
  }
  for (const store::Event& e : list.Events) {
    out << base::Format("%s  %-20s %s\n", e.Time.In(base::Local()).Format(base::layout::DateClock), e.Kind, e.Detail);
  }
  return kExitOK;
}

// ---- The commands.

int eventsCommand(const eventsOptions& o, std::ostream& out, std::ostream& err) { return eventsWith(o, out, err); }

int statusCommand(const statusOptions& o, std::ostream& out, std::ostream& err) {
  return statusWith(hostTools(), o, out, err);
}

int beeperCommand(const beeperOptions& o, std::ostream& out, std::ostream& err) {
  return beeperWith(hostTools(), o, out, err);
}

int watchCommand(const watchOptions& o, std::ostream& out, std::ostream& err) {
  // Ctrl+C ends the watching and the link is closed like at its end.
  Interrupts interrupts;
  Toolbox t = hostTools();
  // The context belongs to interrupts, which is declared before the toolbox and so outlives it and
  // the whole watching.
  t.Ctx = interrupts.Context();
  return watchWith(t, o, out, err);
}

int probeCommand(const probeOptions& o, std::ostream& out, std::ostream& err) {
  return probeWith(hostTools(), o, out, err);
}

}  // namespace orvane::cmd
