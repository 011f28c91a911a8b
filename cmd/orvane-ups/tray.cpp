// The tray command: the notification-area icon.
#include "cmd/orvane-ups/tray.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <thread>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/icon.h"
#include "cmd/orvane-ups/install.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/json_read.h"
#include "internal/base/time_layouts.h"
#include "internal/base/utf8.h"
#include "internal/config/config.h"
#include "internal/monitor/monitor.h"
#include "internal/svc/svc.h"
#include "internal/webfile/tree.h"

namespace orvane::cmd {

namespace {

// Turns what the agent answers into the tip, look and advice of a notification-area icon, and
// keeps them current while the icon exists. runTray starts a polling thread that waits until the
// platform reports its window ready; each poll then reads the settings, asks the agent and passes
// the answer through trayChoose and trayTip. The results are stored under mu_, and the getters
// hand out copies, so another thread can read them between polls. Once the platform's loop
// returns, the stop signal has to precede the join. Icon files are handled apart from this:
// trayIconFile maps a look to a file and pickIcon finds an image in it.
uint32_t le16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}

uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

}  // namespace

namespace {

// The words of one language of the built-in catalog (never a --web folder:
// that is for development runs), read once: the tray asks at every poll.
const trayWordMap& wordsOf(bool english) {
  // A catalog that is absent, does not parse or is not an object gives an empty map, and lookups
  // then fall back to the keys.
  static const auto read = [](const char* file) {
    trayWordMap words;
    auto text = webfile::BuiltIn()->ReadFile(file);
    if (!text) return words;
    auto parsed = base::ParseValue(*text);
    if (!parsed || !parsed->is_object()) return words;
    const nlohmann::json& v = *parsed;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // One value that is not a string rejects the whole catalog, words already read included.
      if (!it.value().is_string()) return trayWordMap{};
      words[it.key()] = it.value().get<std::string>();
    }
    return words;
  };
  // The first call reads both languages, whichever is asked for; the reference returned stays
  // valid because the maps are static.
  static const trayWordMap en = read("i18n/en.json"), vi = read("i18n/vi.json");
  return english ? en : vi;
}

}  // namespace

tray::settings traySettings(const std::string& dir) {
  auto [cfg, err] = config::Load(dir);
  // Unreadable settings: Vietnamese, and the port the agent uses then.
  return {wordsOf(!err && cfg.Notify.Language == "en"), cfg.Port, dir};
}

trayWordMap trayWords(const std::string& dir) { return traySettings(dir).words; }

std::string trayWord(const trayWordMap& words, const std::string& key) {
  auto it = words.find(key);
  return it == words.end() || it->second.empty() ? key : it->second;
}

const char* trayLookName(trayLook look) {
  switch (look) {
    case trayLook::well:
      return "well";
    case trayLook::battery:
      return "battery";
    // Leaves the switch, so a value outside the enum also reads as "off".
    case trayLook::off:
      break;
  }
  return "off";
}

trayChoice trayChoose(bool answered, const agentState& state, bool serviceRuns) {
  trayChoice c{"tray.lost", false, false, trayLook::off};
  if (!answered) return {serviceRuns ? "tray.noPort" : "tray.stopped", false, false, trayLook::off};
  // This return must stay ahead of the flags: past it state.ups is known to hold a snapshot.
  if (monitor::LinkFromText(state.link) != monitor::Link::OK || !state.ups) return c;
  const auto& flags = state.ups->Status.Flags;
  // The order ranks the states: a countdown hides both flags, and a low battery hides the mains
  // failure, so with both flags set the key is tray.low.
  if (state.phase == "grace") {
    c = {"tray.countdown", false, false, trayLook::battery};
  } else if (flags.BatteryLow) {
    c = {"tray.low", false, false, trayLook::battery};
  } else if (flags.UtilityFail) {
    c = {"tray.onBattery", true, false, trayLook::battery};
  } else {
    c = {"tray.online", true, false, trayLook::well};
  }
  if (state.ups->Battery.ChargeUnknown) c.charge = false;
  // A countdown runs whatever the settings say (a planned shutdown); else
  // with protection off nothing would shut this computer down.
  if (!state.armed && c.key != "tray.countdown") {
    c.unprotected = true;
    c.look = trayLook::off;
  }
  return c;
}

namespace {

// Every {name} of text replaced by value.
std::string fill(std::string text, std::string_view name, const std::string& value) {
  const std::string mark = "{" + std::string(name) + "}";
  // The search resumes behind the inserted value, so a value that itself contains the mark cannot
  // loop forever.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

}  // namespace

std::string trayTip(const trayWordMap& words, bool answered, const agentState& state, bool serviceRuns,
                    int64_t port) {
  const trayChoice c = trayChoose(answered, state, serviceRuns);
  auto word = [&words](const std::string& key) {
    auto found = words.find(key);
    return found == words.end() ? key : found->second;
  };
  std::string text = word(c.key);
  if (c.key == "tray.noPort") text = fill(text, "port", std::to_string(port));
  // The time of the action, which stays put from poll to poll.
  if (c.key == "tray.countdown" && state.deadline) {
    // Any action other than "hibernate" takes the shutdown wording; without a deadline the plain
    // countdown word stays.
    text = fill(word(state.action == "hibernate" ? "tray.countdownAt.hibernate" : "tray.countdownAt.shutdown"), "time",
                state.deadline->In(base::Local()).Format(base::layout::Clock));
  }
  std::string tip = kTipPrefix + text;
  // trayChoose sets charge only after it has found a snapshot, so state.ups can be dereferenced
  // here.
  if (c.charge) tip += " " + fill(word("tray.charge"), "n", std::to_string(state.ups->Battery.ChargePercent));
  if (c.unprotected) tip += " " + word("tray.protectionOff");
  // The limit counts the prefix too: its 12 characters leave 108 code points for the words.
  return tip.substr(0, base::RunePrefix(tip, kTipMax));
}

// The result is a view into file, so the file's bytes must outlive it.
std::optional<std::string_view> pickIcon(std::string_view file, int64_t want) {
  if (file.size() < 6 || le16(file, 2) != 1) return std::nullopt;
  const uint32_t count = le16(file, 4);
  std::optional<std::string_view> kept;
  int64_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 6 + static_cast<size_t>(i) * 16;
    // Later entries lie further on still, so the first one that does not fit ends the scan.
    if (at + 16 > file.size()) break;
    // The width is one byte, in which 0 stands for 256.
    const int64_t w = static_cast<unsigned char>(file[at]) == 0 ? 256 : static_cast<unsigned char>(file[at]);
    const uint64_t size = le32(file, at + 8), off = le32(file, at + 12);
    // Testing off first keeps the unsigned subtraction from wrapping round.
    if (size == 0 || off > file.size() || size > file.size() - off) continue;
    const std::string_view image = file.substr(off, size);
    // While the kept image is too narrow any wider one replaces it; once it is wide enough only a
    // narrower one that still reaches want does. For widths 48, 16, 32 and want 20: 48 is kept as
    // the first, 16 is refused, 32 replaces 48.
    if (!kept || (w >= want && (k < want || w < k)) || (k < want && w > k)) {
      kept = image;
      k = w;
    }
  }
  return kept;
}

std::string_view trayIconFile(trayLook look) {
  switch (look) {
    case trayLook::well:
      return programIcon();
    case trayLook::battery:
      return batteryIcon();
    case trayLook::off:
      break;
  }
  return offIcon();
}

tray::tray(Settings read, Ask ask, const base::Clock& clock, ServiceRuns service)
    : read_(std::move(read)),
      ask_(std::move(ask)),
      service_(std::move(service)),
      clock_(&clock),
      ready_(base::Context::Background()),
      stop_(base::Context::Background()) {
  std::tie(ready_, markReady_) = base::WithCancel(base::Context::Background());
  std::tie(stop_, markStopped_) = base::WithCancel(base::Context::Background());
  // Read once here so that words() and dashboard() have real values before the first poll.
  now_ = read_();
}

trayWordMap tray::words() const {
  base::MutexLock lock(mu_);
  return now_.words;
}

std::string tray::dashboard() const {
  base::MutexLock lock(mu_);
  return base::Format("http://localhost:%d/", now_.port);
}

std::string tray::tip() const {
  base::MutexLock lock(mu_);
  return tip_;
}

trayLook tray::look() const {
  base::MutexLock lock(mu_);
  return look_;
}

std::string tray::advice() const {
  base::MutexLock lock(mu_);
  return advice_;
}

void tray::ready() { markReady_(); }
void tray::stopped() { markStopped_(); }

bool tray::pollOnce() {
  settings now = read_();
  agentState state;
  const bool answered = ask_(now.port, &state);
  // The service manager is asked only after the agent failed to answer, and an empty service_
  // counts as not running.
  const bool serviceRuns = !answered && service_ && service_();
  const std::string tip = trayTip(now.words, answered, state, serviceRuns, now.port);
  const trayLook look = trayChoose(answered, state, serviceRuns).look;
  std::string advice = serviceRuns ? noDashboardTexts(now.port, now.dir).first : "";
  // Locked only now: the settings, the agent and the service manager may be slow, and the getters
  // would wait for them.
  base::MutexLock lock(mu_);
  // New words or advice alone do not count as a change, though they are stored all the same.
  const bool differs = tip != tip_ || look != look_;
  tip_ = tip;
  look_ = look;
  advice_ = std::move(advice);
  now_ = std::move(now);
  return differs;
}

void tray::poll(const std::function<void()>& changed) {
  // Ready or stopped, whichever comes first: a window that was never made
  // never gets a tip.
  auto either = stop_.OnDone([this] { markReady_(); });
  ready_.Wait();
  // The wait ends for ready and for stop alike; this tells them apart.
  if (stop_.Done()) return;
  do {
    // pollOnce has released mu_ by now, so the callback may call tip() or look().
    if (pollOnce()) changed();
  } while (clock_->Sleep(stop_, kTrayPoll));
}

int runTray(trayPlatform& p, tray& t, std::ostream& err) {
  // Another tray of this sign-in session shows the icon already.
  if (!p.LockSession()) return kExitOK;
  std::jthread polling([&] { t.poll([&] { p.TipChanged(); }); });
  base::Error e = p.Run(t);
  // Without this the join would never return: it ends the sleep between polls, and also the wait
  // for ready when Run failed before making a window.
  t.stopped();
  polling.join();
  if (e) {
    err << base::Format("error: %v\n", e);
    return kExitFailed;
  }
  return kExitOK;
}

int trayCommand(const trayOptions& o, std::ostream& out, std::ostream& err) {
  Toolbox tools = hostTools();
  const std::string dir = o.dir;
  tray t([dir] { return traySettings(dir); },
         [tools](int64_t port, agentState* s) { return findAgent(tools, port, s).has_value(); }, base::SystemClock(),
         [] {
           // A state that cannot be read counts as not running.
           auto state = svc::Control().State();
           return state && *state == "running";
         });
  // Polls once on this thread, with no session lock, window or polling task.
  if (o.testPrint) {
    // What the icon would show now, for the tests on any system.
    (void)t.pollOnce();
    base::JsonWriter w;
    w.Object().Field("tip", t.tip()).Field("look", trayLookName(t.look())).Field("open", t.dashboard());
    if (std::string advice = t.advice(); !advice.empty()) w.Field("advice", advice);
    w.End();
    out << w.Finish();
    return kExitOK;
  }
  auto platform = hostTrayPlatform();
  return runTray(*platform, t, err);
}

}  // namespace orvane::cmd
