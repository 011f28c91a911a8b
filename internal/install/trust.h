// Settings-folder trust: an elevated installer believes and writes only a
// folder that nobody but SYSTEM and the Administrators can have prepared or
// can still change. An untrusted one is moved aside and a new one made.
#pragma once

#include <memory>
#include <string>

#include "internal/base/time.h"
#include "internal/install/journal.h"
#include "internal/install/platform.h"
#include "internal/install/steps.h"

namespace orvane::install {

// The highest number a folder moved aside takes after its time.
inline constexpr int kMaxAsideNumber = 99;

// The action of the install plan's settings-folder step: creates a missing
// folder, renews the protected list of a trusted one, or moves an untrusted
// one aside as path.untrusted-YYYYMMDD-hhmmss (followed by "-N" when that
// name is taken), recorded in result, and makes a new one (a note).
base::Error prepareData(Files& p, const std::string& path, const base::Time& now, PlanResult& result);

// Whether the folder is the administrators' alone (never entering a link).
bool trustedData(Files& p, const std::string& path);

// The install log of this run: with elevation and unless no_settings, it
// settles in the default settings folder once that is trusted.
std::unique_ptr<Journal> OpenJournal(Platform& p, bool no_settings, const base::Clock& clock);

}  // namespace orvane::install
