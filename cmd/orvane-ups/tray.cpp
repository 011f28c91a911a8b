// The tray command: the notification-area icon.
#include "cmd/orvane-ups/tray.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <thread>

#include "cmd/orvane-ups/commands.h"
#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/base/utf8.h"
#include "internal/config/config.h"
#include "internal/webfile/tree.h"

namespace orvane::cmd {

namespace {

uint32_t le16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}

uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

}  // namespace

trayWordMap trayWords(const std::string& dir) {
  auto [cfg, err] = config::Load(dir);
  const bool english = !err && cfg.Notify.Language == "en";
  trayWordMap words;
  // Always the built-in catalog: a --web folder is for development runs.
  auto text = webfile::BuiltIn()->ReadFile(english ? "i18n/en.json" : "i18n/vi.json");
  if (!text) return words;
  auto parsed = base::ParseValue(*text);
  if (!parsed || !parsed->is_object()) return words;
  const nlohmann::json& v = *parsed;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return {};
    words[it.key()] = it.value().get<std::string>();
  }
  return words;
}

std::string trayWord(const trayWordMap& words, const std::string& key) {
  auto it = words.find(key);
  return it == words.end() || it->second.empty() ? key : it->second;
}

std::string trayTip(const trayWordMap& words, bool answered, const agentState& state) {
  std::string key = "tray.lost";
  bool withCharge = false;
  if (!answered) {
    key = "tray.stopped";
  } else if (state.link == "ok" && state.ups) {
    const auto& flags = state.ups->Status.Flags;
    if (state.phase == "grace") {
      key = "tray.countdown";
    } else if (flags.BatteryLow) {
      key = "tray.low";
    } else if (flags.UtilityFail) {
      key = "tray.onBattery";
      withCharge = true;
    } else {
      key = "tray.online";
      withCharge = true;
    }
    if (state.ups->Battery.ChargeUnknown) withCharge = false;
  }
  auto found = words.find(key);
  std::string tip = kTipPrefix + (found == words.end() ? key : found->second);
  if (withCharge) {
    auto c = words.find("tray.charge");
    std::string charge = c == words.end() ? std::string("tray.charge") : c->second;
    const std::string n = std::to_string(state.ups->Battery.ChargePercent);
    for (size_t at = charge.find("{n}"); at != std::string::npos; at = charge.find("{n}", at + n.size())) {
      charge.replace(at, 3, n);
    }
    tip += " " + charge;
  }
  return tip.substr(0, base::RunePrefix(tip, kTipMax));
}

std::optional<std::string_view> pickIcon(std::string_view file, int64_t want) {
  if (file.size() < 6 || le16(file, 2) != 1) return std::nullopt;
  const uint32_t count = le16(file, 4);
  std::optional<std::string_view> kept;
  int64_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 6 + static_cast<size_t>(i) * 16;
    if (at + 16 > file.size()) break;
    const int64_t w = static_cast<unsigned char>(file[at]) == 0 ? 256 : static_cast<unsigned char>(file[at]);
    const uint64_t size = le32(file, at + 8), off = le32(file, at + 12);
    if (size == 0 || off > file.size() || size > file.size() - off) continue;
    const std::string_view image = file.substr(off, size);
    if (!kept || (w >= want && (k < want || w < k)) || (k < want && w > k)) {
      kept = image;
      k = w;
    }
  }
  return kept;
}

tray::tray(trayWordMap words, std::string base, Ask ask, const base::Clock& clock)
    : words_(std::move(words)),
      base_(std::move(base)),
      ask_(std::move(ask)),
      clock_(&clock),
      ready_(base::Context::Background()),
      stop_(base::Context::Background()) {
  std::tie(ready_, markReady_) = base::WithCancel(base::Context::Background());
  std::tie(stop_, markStopped_) = base::WithCancel(base::Context::Background());
}

std::string tray::tip() const {
  base::MutexLock lock(mu_);
  return tip_;
}

void tray::ready() { markReady_(); }
void tray::stopped() { markStopped_(); }

void tray::poll(const std::function<void()>& changed) {
  // Ready or stopped, whichever comes first: a window that was never made
  // never gets a tip.
  auto either = stop_.OnDone([this] { markReady_(); });
  ready_.Wait();
  if (stop_.Done()) return;
  do {
    agentState state;
    const bool answered = ask_(&state);
    const std::string tip = trayTip(words_, answered, state);
    bool differs;
    {
      base::MutexLock lock(mu_);
      differs = tip != tip_;
      if (differs) tip_ = tip;
    }
    if (differs) changed();
  } while (clock_->Sleep(stop_, kTrayPoll));
}

int runTray(trayPlatform& p, tray& t, std::ostream& err) {
  // Another tray of this sign-in session shows the icon already.
  if (!p.LockSession()) return kExitOK;
  std::jthread polling([&] { t.poll([&] { p.TipChanged(); }); });
  base::Error e = p.Run(t);
  t.stopped();
  polling.join();
  if (e) {
    err << base::Format("error: %v\n", e);
    return kExitFailed;
  }
  return kExitOK;
}

int trayCommand(const trayOptions& o, std::ostream&, std::ostream& err) {
  Toolbox tools = hostTools();
  const std::string base = agentURL(o.dir);
  tray t(
      trayWords(o.dir), base, [tools, base](agentState* s) { return askAgent(tools, base, s); }, base::SystemClock());
  auto platform = hostTrayPlatform();
  return runTray(*platform, t, err);
}

}  // namespace orvane::cmd
