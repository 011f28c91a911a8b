// The step runner every install and uninstall plan runs on: numbered steps,
// remarks that do not stop the plan, and the undo of what was done, last first.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace orvane::install {

struct Step {
  std::string What;                  // shown to the user and logged
  std::function<base::Error()> Do;   // empty: the step only informs
  std::shared_ptr<const Step> Undo;  // run when this step or a later one fails
};

// A remark, not a failure: the plan goes on and the text is shown.
base::Error Note(std::string text);
// Whether err is a remark itself (an error that merely wraps one is not).
bool IsNote(const base::Error& err);

using Progress = std::function<void(const std::string&)>;

// Runs the steps in order; on a failure undoes that step and every one before
// it, last first. The result is the step error joined with every undo error.
base::Error Run(const std::vector<Step>& steps, bool dry_run, const Progress& progress);

}  // namespace orvane::install
