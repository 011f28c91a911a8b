// The tray icon: what it shows and when, apart from the notification area.
// The window, the icon and the menu are the platform layer's
// (tray_windows.cpp); elsewhere the layer fails with a clear error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/orvane-ups/tools.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/mutex.h"

namespace orvane::cmd {

using trayWordMap = std::map<std::string, std::string>;

inline constexpr const char* kTrayTitle = "Orvane UPS";
inline constexpr const char* kTipPrefix = "Orvane UPS: ";
inline constexpr size_t kTipMax = 120;  // code points
inline constexpr base::Duration kTrayPoll = std::chrono::seconds(5);

// The tray words of the built-in catalog: English when the settings of dir
// load and their notification language is exactly "en", else Vietnamese;
// empty when the catalog cannot be read.
trayWordMap trayWords(const std::string& dir);

// The icon's looks, switched with the tip: all well; on battery or counting
// down; nothing protects the computer (protection off, the UPS not
// answering, or no agent).
enum class trayLook { well, battery, off };
// "well", "battery" or "off".
const char* trayLookName(trayLook look);

// What the tray shows for what the agent answered (answered false: it did
// not; then serviceRuns says whether the service manager has the service
// running all the same, its dashboard kept off its port).
struct trayChoice {
  std::string key;           // the tip's word
  bool charge = false;       // followed by the charge
  bool unprotected = false;  // followed by the word that protection is off
  trayLook look = trayLook::off;
};
trayChoice trayChoose(bool answered, const agentState& state, bool serviceRuns = false);

// The icon's tip for what the agent answered; port is the settings' port,
// which the tip names when the service runs without its dashboard there. A
// countdown names the local time of its action.
std::string trayTip(const trayWordMap& words, bool answered, const agentState& state, bool serviceRuns = false,
                    int64_t port = 0);

// The word of key, or the key itself when it is missing or empty.
std::string trayWord(const trayWordMap& words, const std::string& key);

// The image of an icon file that suits a wanted width: the smallest at
// least as wide, else the widest; nothing when the file has no usable image.
std::optional<std::string_view> pickIcon(std::string_view file, int64_t want);

// The icon file of a look: the program's own for all well.
std::string_view trayIconFile(trayLook look);

// One tray per process. At every poll it reads the settings again (so that
// its words follow their language, and it asks the agent on their port),
// asks the agent, and chooses the tip and the look; the window's thread
// reads them.
class tray {
 public:
  // What the settings say now: the words of their language, the port, and
  // the folder they are in (which the advice names).
  struct settings {
    trayWordMap words;
    int64_t port = 8765;
    std::string dir;
  };
  using Settings = std::function<settings()>;
  // Asks the agent on the port wherever its dashboard answers (findAgent).
  using Ask = std::function<bool(int64_t port, agentState*)>;
  // Whether the service manager says the service runs; asked only when no
  // agent answered. None: it never does.
  using ServiceRuns = std::function<bool()>;
  tray(Settings read, Ask ask, const base::Clock& clock, ServiceRuns service = {});

  trayWordMap words() const;
  // The dashboard as the shortcuts and the installer give it, so that the
  // page keeps the language chosen there: "http://localhost:" + port + "/".
  std::string dashboard() const;
  std::string tip() const;
  trayLook look() const;
  // What a click shows instead of opening the dashboard while the service
  // runs but its dashboard could not take the port: the installer's advice
  // (noDashboardTexts' box); empty otherwise.
  std::string advice() const;

  // The window and the icon exist; the first poll may go.
  void ready();
  // The message loop has ended; the polling task ends at its next tick.
  void stopped();

  // One poll; true when the tip or the look changed.
  bool pollOnce();
  // The polling task: after ready, at once and then every 5 s, polls and
  // calls changed when the tip or the look changed.
  void poll(const std::function<void()>& changed);

 private:
  Settings read_;
  Ask ask_;
  ServiceRuns service_;
  const base::Clock* clock_;
  mutable base::Mutex mu_;
  settings now_ GUARDED_BY(mu_);
  std::string tip_ GUARDED_BY(mu_) = kTrayTitle;
  trayLook look_ GUARDED_BY(mu_) = trayLook::off;
  std::string advice_ GUARDED_BY(mu_);
  base::Context ready_, stop_;
  base::CancelFunc markReady_, markStopped_;
};

// The settings of dir as the tray reads them at each poll.
tray::settings traySettings(const std::string& dir);

// What the tray needs of the system.
class trayPlatform {
 public:
  virtual ~trayPlatform() = default;
  // Takes the sign-in session's tray mutex: false when another tray of this
  // session holds it. A mutex that cannot be made is no obstacle. The mutex
  // is held until the platform object goes.
  virtual bool LockSession() = 0;
  // Makes the window and the icon, calls t.ready(), and runs the message
  // loop until the icon is removed.
  virtual base::Error Run(tray& t) = 0;
  // Tells the window's thread that the tip or the look changed (from the
  // polling task).
  virtual void TipChanged() = 0;
};
std::unique_ptr<trayPlatform> hostTrayPlatform();

// The command's body over a platform: the exit code.
int runTray(trayPlatform& p, tray& t, std::ostream& err);

}  // namespace orvane::cmd
