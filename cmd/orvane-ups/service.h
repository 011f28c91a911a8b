// The service command over the service control: what it prints and the exit
// codes, apart from the real service manager.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "cmd/orvane-ups/options.h"
#include "internal/base/error.h"
#include "internal/svc/svc.h"

namespace orvane::cmd {

// install, uninstall or status through control; self finds the program's
// own file for install.
int serviceWith(svc::Control& control, const std::function<base::Result<std::string>()>& self,
                const serviceOptions& o, std::ostream& out, std::ostream& err);

}  // namespace orvane::cmd
