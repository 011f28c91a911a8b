// The hook command: the program that runs before a shutdown.
#include "internal/hook/hook.h"

#include <ostream>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/platform.h"
#include "cmd/orvane-ups/technician.h"
#include "internal/base/file.h"
#include "internal/base/format.h"

namespace orvane::cmd {

namespace {

// Returns the exit code so that a caller can report and leave in one statement. The hint about
// administrators is added for permission errors only.
int failed(const base::Error& e, std::ostream& err) {
  err << "error: " << e.Text() << "\n";
  if (base::Is(e, base::ErrPermission)) {
    err << "Only administrators may read or change this: use an administrator console.\n";
  }
  return kExitFailed;
}

}  // namespace

// Clearing comes before saving, so with both options the new program remains. The first failure
// ends the command, and later steps are not tried.
int hookWith(const hookOptions& o, bool elevated, std::ostream& out, std::ostream& err) {
  if (o.clear) {
    if (base::Error e = hook::Clear(o.dir)) return failed(e, err);
  }
  if (o.set) {
    if (base::Error e = hook::Save(o.dir, *o.set, o.timeout)) return failed(e, err);
  }
  // Loaded again after any change, so the output shows what is stored, not what was asked for.
  // With neither option this is all the command does.
  auto h = hook::Load(o.dir);
  if (!h) return failed(h.error(), err);
  if (!h->Set()) {
    out << "no program runs before a shutdown\n";
    return kExitOK;
  }
  out << base::Format("before a shutdown: %s\ntime limit:        %d s\n", h->Command, h->TimeoutSeconds);
  if (o.set && !elevated) {
    out << "note: this console is not elevated. An installed service will ignore this file, because an account "
           "without administrator rights may write it.\n";
  }
  return kExitOK;
}

// Asks for the elevation here and passes it in, so hookWith depends on its arguments for it.
int hookCommand(const hookOptions& o, std::ostream& out, std::ostream& err) {
  return hookWith(o, elevated(), out, err);
}

}  // namespace orvane::cmd
