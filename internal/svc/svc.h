// The agent's Windows service entry: install or update it with automatic start
// and recovery, start, stop, remove, and its state as one word.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/svc/manager.h"

namespace orvane::svc {

inline constexpr const char* kServiceName = "DuraraRAV";
inline constexpr const char* kDisplayName = "Orvane UPS";
inline constexpr const char* kDescription =
    "Monitors the UPS and shuts this computer down safely during a power outage.";

extern const base::Error ErrNotInstalled;  // "the service is not installed"

// The recovery table: restart after 5 s, 30 s, then every 60 s, reset after a day.
const std::vector<RecoveryAction>& RecoveryTable();
inline constexpr int64_t kRecoveryResetSeconds = 86400;

// Adds the hint about administrator rights to an access-denied error.
base::Error AdminHint(base::Error err);

// The recovery policy in words, from the same table.
std::string RestartPolicy();

class Control {
 public:
  using Connector = std::function<base::Result<std::unique_ptr<Manager>>(bool full)>;
  // The real manager and the computer's clock.
  Control();
  Control(Connector connect, const base::Clock& clock);

  base::Error Install(const std::string& program, const std::vector<std::string>& args);
  base::Error Start();
  base::Error Stop();
  base::Error Uninstall();
  base::Result<std::string> State();

 private:
  Connector connect_;
  const base::Clock* clock_;
};

// What each failure of Configure wraps besides the system's error, so that
// a caller can tell it in its own words.
extern const base::Error ErrRecoveryActions;  // the recovery table
extern const base::Error ErrRecoveryFlag;     // the failure-actions flag
extern const base::Error ErrPreshutdown;      // the preshutdown time
extern const base::Error ErrNotStarted;       // the start

// Recovery actions, the failure-actions flag, the preshutdown time the stop
// needs (kPreshutdownMillis), then a start; all four always run.
base::Error Configure(Service& s);

// Test only, for the rest of the process: Configure leaves out the one call
// that sets the restart after an error exit (Wine refuses it), so that an
// install runs every later step under Wine too.
void AssumeRecoveryFlag();

}  // namespace orvane::svc
