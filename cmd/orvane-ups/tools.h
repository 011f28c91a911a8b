// The console tools' shared parts: the client that reaches a running agent
// through its dashboard on this computer, the UPS client the tools open
// themselves, and the snapshot printout. The command bodies take a Toolbox,
// so that tests can hand them a stand-in UPS, clock or cancellation.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "cmd/orvane-ups/options.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/http_client.h"
#include "internal/transport/transport.h"
#include "internal/ups/client.h"
#include "internal/ups/snapshot.h"

namespace orvane::cmd {

// What the tools reach beyond the process.
struct Toolbox {
  // The USB link to the UPS.
  std::function<base::Result<std::shared_ptr<transport::Transport>>()> OpenUSB;
  // A fresh built-in simulator: no scripted mains changes, its default unit.
  std::function<std::shared_ptr<transport::Transport>()> NewSim;
  // The agent client: every request limited to 2 s in all.
  std::shared_ptr<const base::HttpClient> HTTP;
  // The waits and the time of day.
  const base::Clock* Clock = nullptr;
  // Ends waits and watching early (the console's interrupt).
  base::Context Ctx = base::Context::Background();
};

// The real UPS, simulator, client and clock.
Toolbox hostTools();

// What the tools read of the agent's state document.
struct agentState {
  std::string version;  // not empty when an agent answered
  std::string link;     // "ok", "lost" or "connecting"
  std::optional<ups::Snapshot> ups;
  std::string phase;  // protect.phase: "idle", "grace", ...; empty when not given
  // protect.deadline: when the countdown's action comes.
  std::optional<base::Time> deadline;
  // protect.policy: protection is armed unless it is switched off or its
  // action is "none" (true when the state does not say).
  bool armed = true;
  std::string action;  // protect.policy.action: "shutdown", "hibernate" or "none"; empty when not given
};

// The dashboard port of dir's settings (8765 by default, and when they
// cannot be read).
int64_t agentPort(const std::string& dir);

// True when url + "/api/state" answers 200 with a state document that
// names a version; the document is then stored in *state, else an empty one
// and, when why is given, what came instead: the client's error, or that
// another program answers there.
bool askAgent(const Toolbox& t, const std::string& url, agentState* state, std::string* why = nullptr);

// The agent of this computer on port, wherever its dashboard answers
// (base::FindAgent: 127.0.0.1, then [::1]): the address that answered, its
// state in *state. Else nothing, an empty state and, when why is given,
// every address with what came from it.
std::optional<std::string> findAgent(const Toolbox& t, int64_t port, agentState* state, std::string* why = nullptr);

// POSTs json to url + path; the answer's status, or the client's error.
base::Result<int> tellAgent(const Toolbox& t, const std::string& url, const std::string& path, const std::string& json);

// True when an agent answers on the port of dir; then it says so in two
// lines on err.
bool agentOwnsUPS(const Toolbox& t, const std::string& dir, std::ostream& err);

// A UPS client over the simulator or the USB link.
base::Result<ups::Client> openClient(const Toolbox& t, bool sim);

// Up to three reads, 700 ms after every failed one; the first success, else
// the last error.
base::Result<ups::Snapshot> readWithRetry(const Toolbox& t, ups::Client& c);

// The snapshot as seven lines, or as indented JSON.
void showSnapshot(std::ostream& out, bool json, const ups::Snapshot& s);

// Toggles the beeper through the agent and waits for it to show.
base::Error beeperViaAgent(const Toolbox& t, const std::string& url, std::ostream& out, const agentState& state);

// The tool bodies over a toolbox; the commands call them with hostTools().
int statusWith(const Toolbox& t, const statusOptions& o, std::ostream& out, std::ostream& err);
int beeperWith(const Toolbox& t, const beeperOptions& o, std::ostream& out, std::ostream& err);
int watchWith(const Toolbox& t, const watchOptions& o, std::ostream& out, std::ostream& err);
int probeWith(const Toolbox& t, const probeOptions& o, std::ostream& out, std::ostream& err);
int eventsWith(const eventsOptions& o, std::ostream& out, std::ostream& err);

// A figure of a Q1 reading in its format, or "--" when the UPS left it
// unreported.
std::string figure(const megatec::Status& s, megatec::Fields field, double value, const char* format);

// "on" or "off".
inline const char* onOff(bool on) { return on ? "on" : "off"; }

}  // namespace orvane::cmd
