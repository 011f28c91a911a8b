/*
 * Turns the agent's service operations into calls on the Manager and Service interfaces, and their
 * errors into results a user can read. A Control connects anew for each operation, opens the entry
 * by its fixed name and lets both handles close on return. Install creates or rewrites the entry
 * and then hands it to Configure, which sets recovery and the preshutdown time and starts the
 * service. Callers tell failures apart through the sentinel errors with base::Is, not by text.
 */
#include "internal/svc/svc.h"

#include <atomic>
#include <chrono>

#include "internal/base/format.h"
#include "internal/svc/handler.h"
#include "internal/winsec/cmdline.h"

namespace orvane::svc {

const base::Error ErrAccessDenied = base::Error::New("access is denied");
const base::Error ErrAlreadyRunning = base::Error::New("an instance of the service is already running");
const base::Error ErrNoSuchService = base::Error::New("the specified service does not exist");
const base::Error ErrMarkedForDelete = base::Error::New("the specified service has been marked for deletion");
const base::Error ErrNotInstalled = base::Error::New("the service is not installed");
const base::Error ErrRecoveryActions = base::Error::New("recovery options failed");
const base::Error ErrRecoveryFlag = base::Error::New("recovery after an error exit failed");
const base::Error ErrPreshutdown = base::Error::New("the preshutdown time could not be set");
const base::Error ErrNotStarted = base::Error::New("the service did not start");

namespace {

using namespace std::chrono_literals;

// Stop polls until this much time has passed. With instant queries that is 67 sleeps of 300 ms,
// ending at 20.1 s.
constexpr auto kStopWait = 20s;
constexpr auto kStopPoll = 300ms;

// The path is only put in quotes: Windows takes a quoted program name as it is.
std::string QuotePath(const std::string& path) {
  // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as control
  // characters.
  for (unsigned char c : path) {
    if (c == ' ' || c == '\t' || c < 0x20 || c == 0x7f) return "\"" + path + "\"";
  }
  return path;
}

std::string CommandLineOf(const std::string& program, const std::vector<std::string>& args) {
  // The program and its arguments follow different quoting rules, so they are built apart. A
  // program path with a space and the argument run give "C:\Program Files\a.exe" run, with quotes
  // around the path alone.
  std::string line = QuotePath(program);
  if (!args.empty()) line += " " + winsec::CommandLine(args);
  return line;
}

std::string Delay(int64_t seconds) {
  // Whole minutes are shown as minutes: 60 gives "1 min", while 90 stays "90 s".
  if (seconds % 60 == 0) return base::Format("%d min", seconds / 60);
  return base::Format("%d s", seconds);
}

}  // namespace

const std::vector<RecoveryAction>& RecoveryTable() {
  // The manager repeats the last action for further failures, so 60 s is also the delay from the
  // third failure on. RestartPolicy needs at least two entries for its sentence to read properly.
  static const std::vector<RecoveryAction> table = {{5}, {30}, {60}};
  return table;
}

base::Error AdminHint(base::Error err) {
  if (err && base::Is(err, ErrAccessDenied)) {
    // The %w keeps the cause inside, so base::Is still finds ErrAccessDenied under the hint.
    return base::Errorf("administrator rights are required (use an elevated prompt): %w", err);
  }
  return err;
}

std::string RestartPolicy() {
  const auto& t = RecoveryTable();
  std::string out = "restarted after ";
  // Stops one short of the end, because the last delay is the repeating one and gets its own
  // wording below.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (i > 0) out += ", ";
    out += Delay(t[i].delay_seconds);
  }
  out += ", then every " + Delay(t.back().delay_seconds);
  out += " whenever it stops on its own, crashed or not";
  return out;
}

namespace {
std::atomic<bool> assumeRecoveryFlag{false};
}  // namespace

void AssumeRecoveryFlag() { assumeRecoveryFlag = true; }

namespace {

// One failed part of Configure: its text, its mark and the system's error.
base::Error part(const base::Error& mark, const std::string& text, const base::Error& err) {
  return base::Error::Wrap(text, {mark, err});
}

}  // namespace

base::Error Configure(Service& s) {
  // Failures are collected instead of returned at once, so a refused recovery setting does not
  // keep the service from starting.
  std::vector<base::Error> errs;
  if (auto err = s.SetRecoveryActions(RecoveryTable(), kRecoveryResetSeconds)) {
    errs.push_back(part(ErrRecoveryActions, "service installed, but recovery options failed: " + err.Text(), err));
  }
  if (!assumeRecoveryFlag) {
    if (auto err = s.SetRecoveryActionsOnNonCrashFailures(true)) {
      errs.push_back(
          part(ErrRecoveryFlag, "service installed, but recovery after an error exit failed: " + err.Text(), err));
    }
  }
  // The stop at a system shutdown gets the whole time it reports progress for, not Windows' default 10 s.
  if (auto err = s.SetPreshutdownTimeout(kPreshutdownMillis)) {
    errs.push_back(part(ErrPreshutdown, "service installed, but its preshutdown time failed: " + err.Text(), err));
  }
  // A service that is already running counts as success and is not restarted, so a rewritten
  // command line takes effect at its next start.
  if (auto err = s.Start(); err && !base::Is(err, ErrAlreadyRunning)) {
    errs.push_back(part(ErrNotStarted, err.Text(), err));
  }
  return base::Join(std::move(errs));
}

Control::Control() : Control(Connect, base::SystemClock()) {}

// The clock is kept by pointer and must outlive this object.
Control::Control(Connector connect, const base::Clock& clock) : connect_(std::move(connect)), clock_(&clock) {}

base::Error Control::Install(const std::string& program, const std::vector<std::string>& args) {
  auto m = connect_(true);
  if (!m) return AdminHint(m.error());
  Config want{CommandLineOf(program, args), true, kDisplayName, kDescription};
  auto s = (*m)->Open(kServiceName, false);
  if (!s) {
    // Only a missing entry is created; access denied or any other failure is
    // not taken for "not installed".
    if (!base::Is(s.error(), ErrNoSuchService)) return AdminHint(s.error());
    s = (*m)->Create(kServiceName, want);
    if (!s) return AdminHint(s.error());
  } else {
    // An entry that cannot be read ends the install before anything is written to it.
    auto have = (**s).QueryConfig();
    if (!have) return have.error();
    if (auto err = (**s).ChangeConfig(want)) return AdminHint(err);
  }
  return Configure(**s);
}

base::Error Control::Start() {
  auto m = connect_(true);
  if (!m) return AdminHint(m.error());
  auto s = (*m)->Open(kServiceName, false);
  // With no entry there is nothing to start, which is reported as success; Stop does the same,
  // while Uninstall returns ErrNotInstalled.
  if (!s) return base::Is(s.error(), ErrNoSuchService) ? base::Error{} : AdminHint(s.error());
  if (auto err = (**s).Start(); err && !base::Is(err, ErrAlreadyRunning)) return AdminHint(err);
  return {};
}

base::Error Control::Stop() {
  auto m = connect_(true);
  if (!m) return AdminHint(m.error());
  auto s = (*m)->Open(kServiceName, false);
  if (!s) return base::Is(s.error(), ErrNoSuchService) ? base::Error{} : AdminHint(s.error());
  // Not looked at: a stopped or still starting service is handled by the polling.
  (void)(**s).SendStop();
  const base::Time until = clock_->Now().Add(kStopWait);
  const base::Context ctx = base::Context::Background();
  for (;;) {
    // The state is read before the deadline is checked, so a stopped service returns without
    // sleeping and the last sleep is still followed by a query.
    auto st = (**s).QueryState();
    if (!st) return st.error();
    if (*st == kStopped) return {};
    if (clock_->Now().Sub(until) >= base::Duration::zero()) break;
    clock_->Sleep(ctx, kStopPoll);
  }
  return base::Errorf("service %s did not stop in time", kServiceName);
}

base::Error Control::Uninstall() {
  auto m = connect_(true);
  if (!m) return AdminHint(m.error());
  auto s = (*m)->Open(kServiceName, false);
  if (!s) return base::Is(s.error(), ErrNoSuchService) ? ErrNotInstalled : AdminHint(s.error());
  (void)(**s).SendStop();
  // The stop request's result is dropped, since a service that is not running refuses it and can
  // still be deleted. Nothing waits here: Windows removes the entry after the service has stopped.
  return AdminHint((**s).Delete());
}

base::Result<std::string> Control::State() {
  // Asks for the connect and query rights alone, so the state can be read without an elevated
  // prompt.
  auto m = connect_(false);
  if (!m) return base::Fail(m.error());
  auto s = (*m)->Open(kServiceName, true);
  if (!s) {
    if (base::Is(s.error(), ErrNoSuchService)) return "not-installed";
    return base::Fail(s.error());
  }
  auto st = (**s).QueryState();
  if (!st) return base::Fail(st.error());
  switch (*st) {
    case kStopped:
      return "stopped";
    case kStartPending:
      return "starting";
    case kStopPending:
      return "stopping";
    case kRunning:
      return "running";
    // Covers the states without a name in manager.h, such as paused (7).
    default:
      return "unknown";
  }
}

}  // namespace orvane::svc
