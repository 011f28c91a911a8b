// The service command: the Windows service entry alone.
#include "cmd/orvane-ups/service.h"

#include <ostream>

#include "cmd/orvane-ups/commands.h"
#include "internal/base/format.h"

namespace orvane::cmd {

// Maps one word (status, install or uninstall) to a call on the service control, prints the result
// to out or the error to err, and returns the exit code. A failed call ends in kExitFailed through
// fail and leaves out empty; an unknown word touches nothing and gets kExitUsage. serviceCommand
// runs the same code with the real control and the program's own path.
int serviceWith(svc::Control& control, const std::function<base::Result<std::string>()>& self,
                const serviceOptions& o, std::ostream& out, std::ostream& err) {
  auto fail = [&err](const base::Error& e) {
    err << base::Format("error: %v\n", e);
    return kExitFailed;
  };
  if (o.word == "status") {
    auto state = control.State();
    if (!state) return fail(state.error());
    out << base::Format("service  %s\n", *state);
    return kExitOK;
  }
  if (o.word == "install") {
    // Asked for in this branch alone, so status and uninstall work without it.
    auto path = self();
    if (!path) return fail(path.error());
    // No --dir: the service always uses the default settings folder.
    if (base::Error e = control.Install(*path, {"run"})) return fail(e);
    out << base::Format("service %s installed and started\n", svc::kServiceName);
    return kExitOK;
  }
  if (o.word == "uninstall") {
    if (base::Error e = control.Uninstall()) return fail(e);
    out << base::Format("service %s removed\n", svc::kServiceName);
    return kExitOK;
  }
  err << base::Format("unknown service command %q\n", o.word);
  return kExitUsage;
}

int serviceCommand(const serviceOptions& o, std::ostream& out, std::ostream& err) {
  svc::Control control;
  return serviceWith(
      control, [] { return HostEntrySystem().SelfPath(); }, o, out, err);
}

}  // namespace orvane::cmd
