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

// The icon's tip for what the agent answered (answered false: it did not).
std::string trayTip(const trayWordMap& words, bool answered, const agentState& state);

// The word of key, or the key itself when it is missing or empty.
std::string trayWord(const trayWordMap& words, const std::string& key);

// The image of an icon file that suits a wanted width: the smallest at
// least as wide, else the widest; nothing when the file has no usable image.
std::optional<std::string_view> pickIcon(std::string_view file, int64_t want);

// One tray per process: its words, the agent's address and the tip, shared
// by the window's thread (which reads the tip) and the polling task.
class tray {
 public:
  using Ask = std::function<bool(agentState*)>;
  tray(trayWordMap words, std::string base, Ask ask, const base::Clock& clock);

  const trayWordMap& words() const { return words_; }
  const std::string& base() const { return base_; }
  std::string tip() const;

  // The window and the icon exist; the first poll may go.
  void ready();
  // The message loop has ended; the polling task ends at its next tick.
  void stopped();

  // The polling task: after ready, at once and then every 5 s, asks the
  // agent and calls changed when the tip text changes.
  void poll(const std::function<void()>& changed);

 private:
  trayWordMap words_;
  std::string base_;
  Ask ask_;
  const base::Clock* clock_;
  mutable base::Mutex mu_;
  std::string tip_ GUARDED_BY(mu_) = kTrayTitle;
  base::Context ready_, stop_;
  base::CancelFunc markReady_, markStopped_;
};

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
  // Tells the window's thread that the tip changed (from the polling task).
  virtual void TipChanged() = 0;
};
std::unique_ptr<trayPlatform> hostTrayPlatform();

// The command's body over a platform: the exit code.
int runTray(trayPlatform& p, tray& t, std::ostream& err);

}  // namespace orvane::cmd
