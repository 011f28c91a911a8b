// The service control manager as the service logic needs it. The Windows side
// speaks to the real manager; elsewhere connecting fails with a clear error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace orvane::svc {

// The manager's answers the logic tells apart; platform errors wrap them.
extern const base::Error ErrAccessDenied;     // ERROR_ACCESS_DENIED, 5
extern const base::Error ErrAlreadyRunning;   // ERROR_SERVICE_ALREADY_RUNNING, 1056
extern const base::Error ErrNoSuchService;    // ERROR_SERVICE_DOES_NOT_EXIST, 1060
extern const base::Error ErrMarkedForDelete;  // ERROR_SERVICE_MARKED_FOR_DELETE, 1072

// Current states as the manager numbers them.
enum : int64_t { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

// What the logic reads and rewrites of an entry; the rest stays as it is.
struct Config {
  std::string command_line;  // already quoted
  bool auto_start = false;
  std::string display_name;
  std::string description;
};

struct RecoveryAction {
  int64_t delay_seconds = 0;  // each action restarts the service
};

// An opened entry; the handle closes with the object.
class Service {
 public:
  virtual ~Service() = default;
  virtual base::Result<Config> QueryConfig() = 0;
  virtual base::Error ChangeConfig(const Config& c) = 0;
  virtual base::Error SetRecoveryActions(const std::vector<RecoveryAction>& actions, int64_t reset_seconds) = 0;
  virtual base::Error SetRecoveryActionsOnNonCrashFailures(bool on) = 0;
  // How long the system waits for the service's stop at the notice before a
  // shutdown.
  virtual base::Error SetPreshutdownTimeout(uint32_t millis) = 0;
  virtual base::Error Start() = 0;
  virtual base::Error SendStop() = 0;
  virtual base::Result<int64_t> QueryState() = 0;
  virtual base::Error Delete() = 0;
};

// A connection to the manager; closes with the object.
class Manager {
 public:
  virtual ~Manager() = default;
  // query_only opens with the query-status right alone.
  virtual base::Result<std::unique_ptr<Service>> Open(const std::string& name, bool query_only) = 0;
  // Creates an own-process, automatic-start entry running as local system.
  virtual base::Result<std::unique_ptr<Service>> Create(const std::string& name, const Config& c) = 0;
};

// Connects with full access, or with the connect right alone (full == false).
base::Result<std::unique_ptr<Manager>> Connect(bool full);

}  // namespace orvane::svc
