// The step runner every install and uninstall plan runs on: numbered steps,
// remarks that do not stop the plan, and the undo of what was done, last first.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/install/platform.h"

namespace orvane::install {

struct Step {
  std::string What;                  // shown to the user and logged
  std::function<base::Error()> Do;   // empty: the step only informs
  std::shared_ptr<const Step> Undo;  // run when this step or a later one fails
  std::string Vi = {};               // What in Vietnamese, for the failure box; empty: What
  // Of an undo: whether there is anything to undo, asked when the undo is
  // due; false skips it without a line, so that an undo line names only
  // what is undone. Empty: there is.
  std::function<bool()> Needed = {};
};

// A remark, not a failure: the plan goes on and the text is shown.
base::Error Note(std::string text);
// Whether err is a remark itself (an error that merely wraps one is not).
bool IsNote(const base::Error& err);

using Progress = std::function<void(const std::string&)>;

// Runs the steps in order; on a failure undoes that step and every one before
// it, last first. The result is the step error joined with every undo error.
base::Error Run(const std::vector<Step>& steps, bool dry_run, const Progress& progress);

// The failure of a plan as Run gives it, in Vietnamese: the steps' own
// words, each cause in the words of its Bilingual error or else as a failure
// with the error's text in parentheses. Empty for any other error.
std::string InVietnamese(const base::Error& err);

// A failure that says its cause in both languages: its text is en, vi is the
// same in Vietnamese, and it wraps causes (Is sees through it).
base::Error Bilingual(std::string en, std::string vi, std::vector<base::Error> causes = {});

// What a plan's steps record for its caller as they run.
class PlanResult {
 public:
  // The path an untrusted settings folder was moved aside to, or empty.
  std::string MovedAside;
  // The service was started, but its dashboard never answered as this
  // version: another program may hold the port.
  bool NoDashboard = false;
  // Its dashboard answered, but the agent had no reading of a UPS in the
  // time a connected one gives it: nothing protects the computer yet.
  bool NoReading = false;
  // The settings folders a purge deleted: the settings folder, and the ones
  // installs moved aside.
  std::vector<std::string> Deleted;
  // The finishing action a step may arm and the caller runs once the plan
  // has ended well. Arm keeps at most one; Finish takes it out and runs it.
  void Arm(std::function<base::Error()> action);
  base::Error Finish();

 private:
  std::function<base::Error()> finish_;
};

// A plan: its steps, and what they record while they run.
struct Plan {
  std::vector<Step> Steps;
  std::shared_ptr<PlanResult> Result = std::make_shared<PlanResult>();
};

// ---- Release versions as the installer uses them.

extern const base::Error ErrNewerInstalled;  // "a newer version of Orvane UPS is installed"

// A refused downgrade: the version found on this computer and this one's.
struct NewerInstalled {
  std::string Installed;
  std::string Version;
  // "version %s is installed, newer than this one (%s); ...", Is(ErrNewerInstalled).
  base::Error Err() const;
};
// The refused downgrade in err's chain, if any.
std::optional<NewerInstalled> FindNewerInstalled(const base::Error& err);

// Nothing for a fresh install, a note for every other case, or the refused
// downgrade.
base::Error checkVersion(const std::string& installed, const std::string& version, bool allow_downgrade);

// The version word of "orvane-ups <version>", or empty.
std::string versionFromOutput(std::string_view out);
// What the program file says of its version; empty when it is missing or
// does not answer.
std::string programVersion(Platform& p, const std::string& path);

// Letters, digits and "-" stay, "." stays but first, all else is "_"; at
// most 40 bytes.
std::string fileSafe(std::string_view version);
// The largest config.json copied: the most the settings reader takes
// (config::kMaxFileBytes).
inline constexpr int64_t kSettingsCopyLimit = 512 * 1024;
// Copies config.json of data as config.json.<installed>.bak when the
// installed version differs from this one; a note says so. A config.json
// that is no regular file, or larger than kSettingsCopyLimit, is never read
// and fails the step.
base::Error backupConfig(Files& p, const std::string& data, const std::string& installed,
                         const std::string& version);

// The version check and the settings copy, sharing the installed version
// through the slot (which later steps may read too).
std::vector<Step> versionSteps(Platform& p, const std::string& version, bool allow_downgrade, const std::string& data,
                               std::function<std::string()> installed_version,
                               std::shared_ptr<std::string> installed);

// ---- Program files copied into place without a half-written result.

// Writes bytes to a new ".orvane-ups-" file beside dest, then moves it over
// dest; a failure leaves dest as it was and no temporary file behind.
base::Error copyFrom(Files& p, const std::string& bytes, const std::string& dest);
base::Error copyFile(Files& p, const std::string& source, const std::string& dest);
// Copies the bytes held since the start; without a held file it refuses.
base::Error copyProgram(Files& p, const std::string& dest, const std::string& source, HeldFile* held);

}  // namespace orvane::install
