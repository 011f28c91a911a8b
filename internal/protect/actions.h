// The protective actions: messages on the desktops (terminals) of the
// signed-in users, and shutting the computer down or hibernating it. Host does
// them for real over a small Platform; DryRun only writes log lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/protect/policy.h"

namespace orvane::protect {

// "protect: nobody is logged in to warn"
extern const base::Error ErrNobodyLoggedIn;

class Actions {
 public:
  virtual ~Actions() = default;
  // Carries out the action now: "shutdown", "hibernate"; anything else does
  // nothing and succeeds.
  virtual base::Error Act(const Action& action) = 0;
  // Tells the users that the countdown was cancelled because power is back.
  virtual base::Error Cancel() = 0;
  // Tells the users that an outage began; seconds is the time left until the
  // action, 0 when it will come only with a low battery.
  virtual base::Error Notice(int64_t seconds, const Action& action) = 0;
  // Warns the users that the action comes in so many seconds, for reason.
  virtual base::Error Warn(const std::string& reason, int64_t seconds, const Action& action) = 0;
};

// One signed-in session as the platform lists it.
struct Session {
  uint32_t ID = 0;       // 0 is never a user's
  uint32_t State = 0;    // kSessionActive, or another connection state
  std::string Terminal;  // where its messages go ("pts/0"); the platform's business

  friend bool operator==(const Session&, const Session&) = default;
};
inline constexpr uint32_t kSessionActive = 0;

// What Host needs of the operating system.
class Platform {
 public:
  virtual ~Platform() = default;
  // The sessions of this computer, in the system's order.
  virtual base::Result<std::vector<Session>> Sessions() = 0;
  // The session of the physical console, used when the list cannot be had;
  // none when there is no such session.
  virtual std::optional<Session> ConsoleSession() = 0;
  // Shows title and text in the session without waiting for an answer; a
  // message box closes itself after timeout_seconds (0: never).
  virtual base::Error Send(const Session& session, const std::string& title, const std::string& text,
                           int64_t timeout_seconds) = 0;
  // Runs the system's power-off, closing programs by force, and waits for the
  // program that orders it; comment says why.
  virtual base::Error Shutdown(const std::string& comment) = 0;
  // Runs the system's hibernation and waits for the program that orders it.
  virtual base::Error Hibernate() = 0;
};

// Where the system platform looks. Tests point every member at their own
// files and programs.
struct SystemPaths {
  std::string utmp = "/var/run/utmp";                  // the sign-in records
  std::string devices = "/dev";                        // where the terminals are
  std::string console = "/sys/class/tty/tty0/active";  // names the console's terminal
  std::string systemctl = "/bin/systemctl";            // orders power-off and hibernation
};

// The computer's own platform: messages go to the terminals of the users'
// sign-in records, as wall writes them; power goes through systemctl.
std::shared_ptr<Platform> SystemPlatform(const SystemPaths& paths = {});

// The arguments of shutdown.exe for Shutdown (Windows only): at once,
// closing programs by force, with comment, and the reason of a power failure
// for the system's event log.
std::vector<std::string> shutdownArgs(const std::string& comment);

// The real protective actions.
class Host final : public Actions {
 public:
  Host();  // on SystemPlatform()
  explicit Host(std::shared_ptr<Platform> platform);

  base::Error Act(const Action& action) override;
  base::Error Cancel() override;
  base::Error Notice(int64_t seconds, const Action& action) override;
  base::Error Warn(const std::string& reason, int64_t seconds, const Action& action) override;

 private:
  // Shows text in every active user session (or the console's when the list
  // cannot be had); success when at least one got it.
  base::Error message(const std::string& text, int64_t timeout_seconds);

  std::shared_ptr<Platform> platform_;
};

// Protective actions that only log what they would do.
class DryRun final : public Actions {
 public:
  explicit DryRun(base::LogFunc log) : Log(std::move(log)) {}

  base::Error Act(const Action& action) override;
  base::Error Cancel() override;
  base::Error Notice(int64_t seconds, const Action& action) override;
  base::Error Warn(const std::string& reason, int64_t seconds, const Action& action) override;

  base::LogFunc Log;
};

}  // namespace orvane::protect
