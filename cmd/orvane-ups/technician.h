// The technician commands' bodies over a toolbox, for tests: bench sends one
// untested UPS order and watches what the UPS does; hook shows, sets or
// removes the pre-shutdown program.
#pragma once

#include <iosfwd>
#include <optional>

#include "cmd/orvane-ups/options.h"
#include "cmd/orvane-ups/tools.h"
#include "internal/base/time.h"
#include "internal/ups/client.h"

namespace orvane::cmd {

int benchWith(const Toolbox& t, const benchOptions& o, std::ostream& out, std::ostream& err);

// One status line; with the time of the send, "+" and the time since then
// in whole seconds in front.
void benchLine(std::ostream& out, const Toolbox& t, ups::Client& c, std::optional<base::Time> sent);

// elevated: whether this process runs with administrator rights.
int hookWith(const hookOptions& o, bool elevated, std::ostream& out, std::ostream& err);

}  // namespace orvane::cmd
