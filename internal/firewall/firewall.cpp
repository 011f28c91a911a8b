/*
 * Opens and closes the program's inbound Windows firewall rules through netsh, and tells which
 * connected networks are public. Switch picks between Allow and Remove by the stored settings, and
 * both send their command lines through one shared runner that can be replaced. Networks keeps the
 * last reading of the network list for a while and reads it again on a task of its own; Exposed
 * sums up such a list.
 */
#include "internal/firewall/firewall.h"

#include <chrono>

#include "internal/base/format.h"

namespace orvane::firewall {

const base::Error ErrNoNetworkList = base::Error::New("firewall: the Network List Manager cannot be reached");

namespace {

using namespace std::chrono_literals;

base::Mutex runnerMu;
// Built on first use. Both callers hold runnerMu, which a new caller must do as well.
Runner& theRunner() {
  static Runner r = netsh;
  return r;
}

// Returns a copy, so the commands run without the lock and a runner set meanwhile does not change
// a run under way.
Runner currentRunner() {
  base::MutexLock lock(runnerMu);
  return theRunner();
}

std::string joined(const std::vector<int64_t>& ports) {
  std::string out;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(ports[i]);
  }
  return out;
}

}  // namespace

// Each element is one argument of its own. The profile leaves out public, so the rule has no
// effect on public networks. Ports 8080 and 80 would be given as "localport=8080,80".
Args add(const std::string& name, const std::string& description, const std::string& program,
         const std::string& protocol, const std::vector<int64_t>& ports) {
  return {"advfirewall",
          "firewall",
          "add",
          "rule",
          "name=" + name,
          "description=" + description,
          "dir=in",
          "action=allow",
          "enable=yes",
          "profile=private,domain",
          "program=" + program,
          "protocol=" + protocol,
          "localport=" + joined(ports)};
}

std::pair<Args, Args> rules(const std::string& program, int64_t port) {
  return {add(kDashboardRule, kDashboardDescription, program, "TCP", {port, kHTTPPort}),
          add(kNameRule, kNameDescription, program, "UDP", {kMDNSPort})};
}

std::vector<Args> removals() {
  std::vector<Args> out;
  for (const char* rule : {kDashboardRule, kNameRule}) {
    Args a{"advfirewall", "firewall", "delete", "rule"};
    a.push_back(std::string("name=") + rule);
    out.push_back(std::move(a));
  }
  return out;
}

base::Error netsh(const Args& args) { return runHidden(netshPath(), args); }

// Hands back the runner used before, so the caller can put it in place again.
Runner SetRunner(Runner r) {
  base::MutexLock lock(runnerMu);
  Runner before = std::move(theRunner());
  theRunner() = std::move(r);
  return before;
}

void Remove() {
  const Runner run = currentRunner();
  // A rule that is not there makes netsh fail, which is what we want anyway.
  for (const Args& a : removals()) (void)run(a);
}

base::Error Allow(const std::string& program, int64_t port) {
  // netsh adds a second rule beside one of the same name instead of replacing it, so the old rules
  // go first, along with any former port or program.
  Remove();
  const Runner run = currentRunner();
  auto [dashboard, name] = rules(program, port);
  base::Error first = run(dashboard);
  // Runs even when the first rule failed; the first error is the one returned.
  base::Error second = run(name);
  return first ? first : second;
}

// One public network decides the answer: "public" with "private" gives "public" and the public
// one's name. "private" with an unrecognized category gives "unknown", since "private" needs every
// network to be private or domain.
std::pair<Category, std::vector<std::string>> Exposed(const std::vector<Network>& list, bool known) {
  if (!known || list.empty()) return {"unknown", {}};
  std::vector<std::string> open;
  bool closed = true;
  for (const Network& n : list) {
    if (n.Category == "public") open.push_back(n.Name);
    if (n.Category != "private" && n.Category != "domain") closed = false;
  }
  if (!open.empty()) return {"public", std::move(open)};
  return {closed ? "private" : "unknown", {}};
}

// ---- The network list.

Networks::Networks(Reader read, const base::Clock& now, base::Duration ttl, base::Duration wait)
    : read_(std::move(read)), now_(&now), ttl_(ttl), wait_(wait) {}

Networks::~Networks() {
  std::jthread task;
  {
    base::MutexLock lock(mu_);
    // The task is moved out and joined without the lock, because refresh needs mu_ to finish and
    // joining under it would deadlock.
    task = std::move(task_);
  }
  if (task.joinable()) task.join();
}

std::pair<std::vector<Network>, bool> Networks::Connected() {
  std::optional<base::Context> done;
  {
    base::MutexLock lock(mu_);
    // A failed reading is kept for the same time as a good one. With a ttl of 60 s, an age of 59 s
    // is answered from here and 60 s is read again.
    if (have_ && now_->Now().Sub(at_) < ttl_) return {list_, known_};
    if (!reading_) {
      // Cancelling this context signals that the reading has finished. Callers that arrive
      // meanwhile find reading_ set and wait for the same reading.
      auto [ctx, cancel] = base::WithCancel(base::Context::Background());
      reading_ = ctx;
      // The reading before has cleared reading_ and takes no lock any more,
      // so joining it here is short.
      if (task_.joinable()) task_.join();
      task_ = std::jthread([this, cancel] { refresh(cancel); });
    }
    done = reading_;
  }
  // The signal is waited on by the clock, so a fake clock drives the wait too.
  if (!done->Done()) (void)now_->Sleep(*done, wait_);
  base::MutexLock lock(mu_);
  // When the wait ran out first, the answer is "not known" rather than the outdated list.
  if (!have_ || now_->Now().Sub(at_) >= ttl_) return {{}, false};
  return {list_, known_};
}

void Networks::refresh(base::CancelFunc done) {
  // Reads without the lock, so a slow reading does not hold callers beyond their own wait.
  auto got = read_();
  {
    base::MutexLock lock(mu_);
    at_ = now_->Now();
    have_ = true;
    known_ = got.has_value();
    list_ = got ? std::move(*got) : std::vector<Network>{};
    reading_.reset();
  }
  // Comes after the result is stored, so a woken caller finds the new list.
  done();
}

std::unique_ptr<Networks> NewNetworks() {
  return std::make_unique<Networks>(readNetworks, base::SystemClock(), 60s, 2s);
}

// ---- The switch.

Switch::Switch(std::function<Stored()> stored, std::function<base::Result<std::string>()> self, base::LogFunc log)
    : stored_(std::move(stored)), self_(std::move(self)), log_(std::move(log)) {}

void Switch::operator()(bool on, int64_t port) {
  // The dashboard starts one task per change, so calls can overtake each
  // other; under the lock each applies what is stored now, and the last one
  // to run leaves the rules as the settings say.
  base::MutexLock lock(mu_);
  // With a stored source the arguments are ignored: a late call with "on" still removes the rules
  // if the settings now say off.
  if (stored_) {
    const Stored s = stored_();
    on = s.On;
    port = s.Port;
  }
  if (!on) {
    Remove();
    return;
  }
  auto self = self_ ? self_() : base::Result<std::string>(base::Fail(base::Error::New("no program path")));
  if (!self) return;
  if (base::Error err = Allow(*self, port))
    base::Logf(log_, "dashboard: the firewall could not be updated, phones may be blocked: %v", err);
}

}  // namespace orvane::firewall
