// The service command's texts and exit codes over a service manager in memory.
#include "cmd/orvane-ups/service.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "cmd/orvane-ups/commands.h"
#include "internal/base/format.h"

namespace orvane::cmd {
namespace {

using base::Error;

// Runs serviceWith with a real svc::Control over a fake service manager and compares exit code,
// out and err word for word. The fakes hold no state of their own: FakeManager and the FakeService
// handles it gives out refer to one World, so a change made through one handle is seen by the next
// and by the test afterwards. A test sets up the World, calls Service once with the command's
// word, then checks the Ran it returns and what the World has become.
struct World {
  std::optional<svc::Config> entry;  // none: not installed
  int64_t state = svc::kStopped;
  Error connect, open;  // failures of connecting and opening
  bool deleted = false;
  bool stop_sent = false;
};

class FakeService final : public svc::Service {
 public:
  explicit FakeService(World& w) : w_(w) {}
  // Needs an entry. Open refuses when there is none and Create stores one first, so each handle
  // given out has it; Delete leaves it in place and sets just the mark.
  base::Result<svc::Config> QueryConfig() override { return *w_.entry; }
  Error ChangeConfig(const svc::Config& c) override {
    w_.entry = c;
    return {};
  }
  Error SetRecoveryActions(const std::vector<svc::RecoveryAction>&, int64_t) override { return {}; }
  Error SetRecoveryActionsOnNonCrashFailures(bool) override { return {}; }
  Error SetPreshutdownTimeout(uint32_t) override { return {}; }
  Error Start() override {
    // Wrapped with %w, so the control can still recognise the cause under the text of the failed
    // call.
    if (w_.state == svc::kRunning) return base::Errorf("StartServiceW: %w", svc::ErrAlreadyRunning);
    w_.state = svc::kRunning;
    return {};
  }
  Error SendStop() override {
    // The state stays as it was: after a stop a running service goes on reporting kRunning, so the
    // uninstall test covers a service that does not stop in time.
    w_.stop_sent = true;
    return {};
  }
  base::Result<int64_t> QueryState() override { return w_.state; }
  Error Delete() override {
    w_.deleted = true;
    return {};
  }

 private:
  World& w_;
};

class FakeManager final : public svc::Manager {
 public:
  explicit FakeManager(World& w) : w_(w) {}
  base::Result<std::unique_ptr<svc::Service>> Open(const std::string&, bool) override {
    // The planned failure comes before the check for an entry, so a refusal can be staged with or
    // without an installed service.
    if (w_.open) return base::Fail(w_.open);
    if (!w_.entry) return base::Fail(base::Errorf("OpenServiceW: %w", svc::ErrNoSuchService));
    return std::make_unique<FakeService>(w_);
  }
  base::Result<std::unique_ptr<svc::Service>> Create(const std::string&, const svc::Config& c) override {
    w_.entry = c;
    return std::make_unique<FakeService>(w_);
  }

 private:
  World& w_;
};

struct Ran {
  int code;
  std::string out, err;
};

// Runs one command from start to end. The default path has a space in it, which is what makes the
// install test see the quotes in the stored command line. The fake clock stands in for the
// control's time source.
Ran Service(World& w, const std::string& word, base::Result<std::string> self = "C:\\Program Files\\Orvane UPS\\orvane-ups.exe") {
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  svc::Control c(
      [&w](bool) -> base::Result<std::unique_ptr<svc::Manager>> {
        // Fails before a manager exists, as for a user whom the service manager turns away.
        if (w.connect) return base::Fail(w.connect);
        return std::make_unique<FakeManager>(w);
      },
      clock);
  std::ostringstream out, err;
  int code = serviceWith(c, [&] { return self; }, serviceOptions{word}, out, err);
  return {code, out.str(), err.str()};
}

Error Denied() { return base::Errorf("OpenSCManagerW: %w", svc::ErrAccessDenied); }

TEST(ServiceCommand, StatusPrintsTheStateWord) {
  struct Case {
    const char* name;
    bool installed;
    int64_t state;
    Error open;
    Ran want;
  };
  // A missing service and a state without a word of its own are answers, not errors: both exit
  // with 0. Only the refused opening ends with 1, and then nothing goes to out.
  const Case cases[] = {
      {"missing", false, 0, {}, {0, "service  not-installed\n", ""}},
      {"running", true, svc::kRunning, {}, {0, "service  running\n", ""}},
      {"paused", true, 7, {}, {0, "service  unknown\n", ""}},
      {"refused", true, 0, base::Errorf("OpenServiceW: %w", svc::ErrAccessDenied),
       {1, "", "error: OpenServiceW: access is denied\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (c.installed) w.entry = svc::Config{};
    w.state = c.state;
    w.open = c.open;
    Ran r = Service(w, "status");
    EXPECT_EQ(r.code, c.want.code);
    EXPECT_EQ(r.out, c.want.out);
    EXPECT_EQ(r.err, c.want.err);
  }
}

TEST(ServiceCommand, InstallRegistersTheProgramWithRunAndStartsIt) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing entry" : "new entry");
    World w;
    if (existing) {
      // Differs from what install writes in path, arguments and start type, so the checks below
      // fail if an existing entry is kept instead of being rewritten.
      w.entry = svc::Config{"C:\\old\\orvane-ups.exe run --dir C:\\x", false, "old", "old"};
      w.state = svc::kRunning;
    }
    Ran r = Service(w, "install");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "service DuraraRAV installed and started\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(w.entry);
    EXPECT_EQ(w.entry->command_line, "\"C:\\Program Files\\Orvane UPS\\orvane-ups.exe\" run");
    EXPECT_TRUE(w.entry->auto_start);
    EXPECT_EQ(w.state, svc::kRunning);
  }
}

TEST(ServiceCommand, FailuresPrintTheErrorAndEndWithOne) {
  struct Case {
    const char* name;
    std::string word;
    bool installed;
    Error connect;
    bool selfFails;
    std::string err;
  };
  const Case cases[] = {
      {"install without rights", "install", false, Denied(), false,
       "error: administrator rights are required (use an elevated prompt): OpenSCManagerW: access is denied\n"},
      {"install without own path", "install", false, {}, true, "error: no path to this program\n"},
      {"uninstall of nothing", "uninstall", false, {}, false, "error: the service is not installed\n"},
      {"uninstall without rights", "uninstall", true, Denied(), false,
       "error: administrator rights are required (use an elevated prompt): OpenSCManagerW: access is denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (c.installed) w.entry = svc::Config{};
    w.connect = c.connect;
    base::Result<std::string> self = "C:\\orvane-ups.exe";
    if (c.selfFails) self = base::Fail(Error::New("no path to this program"));
    Ran r = Service(w, c.word, self);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Matters for the uninstall without rights, where an entry does exist.
    EXPECT_FALSE(w.deleted);
  }
}

TEST(ServiceCommand, UninstallStopsAndDeletes) {
  World w;
  w.entry = svc::Config{};
  w.state = svc::kRunning;
  Ran r = Service(w, "uninstall");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "service DuraraRAV removed\n");
  EXPECT_TRUE(w.stop_sent);
  EXPECT_TRUE(w.deleted);
}

}  // namespace
}  // namespace orvane::cmd
