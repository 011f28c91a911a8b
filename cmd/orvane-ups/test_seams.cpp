// The test copy's flags: what the test stages need and no user may reach.
#include "cmd/orvane-ups/seams.h"

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/svc/svc.h"
#include "internal/update/checker.h"
#include "internal/update/platform.h"

namespace orvane::cmd {
namespace {

void runFlags(FlagSet& fs, runOptions& o) {
  fs.String("test-update-record", &o.testUpdateRecord, "",
            "test only, with --sim: an update install checks the installer as usual, then writes the start it "
            "would make to this file instead of starting anything");
  fs.Duration("test-sim-runtime", &o.testSimRuntime, base::Duration(0),
              "test only, with --sim: the simulated battery runs from full to empty in this time, so that a "
              "test drains it in seconds");
  fs.Bool("test-sim-float", &o.testSimFloat, false,
          "test only, with --sim: the simulated charger holds the float voltage as soon as mains returns, "
          "whatever the charge, as a real UPS's does");
}

void installFlags(FlagSet& fs, installOptions& o) {
  fs.Bool("test-assume-recovery-flag", &o.testAssumeRecoveryFlag, false,
          "test only: leave out the service manager's call for the restart after an error exit, which Wine "
          "refuses; every other step runs as usual");
}

void trayFlags(FlagSet& fs, trayOptions& o) {
  fs.Bool("test-print", &o.testPrint, false,
          "test only: poll the agent once as the icon does and print its tip, its look and the address it opens, "
          "as JSON, instead of showing an icon");
}

// The stand-in of the platform's install layer (--test-update-record with
// --sim): every file reads as unsigned, and a start is a line in the record
// file instead of a process.
base::Error updates(update::Options& uo, const runOptions& o, const std::string& self) {
  if (o.testUpdateRecord.empty()) return {};
  if (!o.sim) return base::Error::New("--test-update-record: only with --sim");
  uo.Self = self;
  uo.Signer = [](update::HeldFile& f) -> base::Result<update::Signer> {
    return base::Fail(base::Errorf("%w: %s (the test recorder reads no signatures)", update::ErrUnsigned, f.Path()));
  };
  uo.Launch = [record = o.testUpdateRecord](const std::string& path, const std::vector<std::string>& args) {
    base::JsonWriter w;
    w.Object().Field("path", path).Key("args").Array();
    for (const auto& a : args) w.String(a);
    w.End().End();
    return base::AppendFile(record, w.Finish());
  };
  return {};
}

void install(const installOptions& o) {
  if (o.testAssumeRecoveryFlag) svc::AssumeRecoveryFlag();
}

const TestSeams seams{runFlags, installFlags, trayFlags, updates, install, true};
// Before main: every command finds the flags.
struct Register {
  Register() { testSeams = &seams; }
} registerSeams;

}  // namespace
}  // namespace orvane::cmd
