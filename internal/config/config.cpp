#include "internal/base/u8path.h"
#include "internal/config/config.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/base/aside.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json_members.h"
#include "internal/base/json_read.h"
#include "internal/config/bounds.h"
#include "internal/config/disk.h"
#include "internal/sysdir/sysdir.h"

namespace orvane::config {

namespace {

base::Error ReadInt(const base::GroupMembers& m, std::string_view name, int64_t& into) {
  const base::Json* v = m.Get(name);
  if (v == nullptr) return {};
  auto i = base::AsInt(*v);
  if (!i) return base::Errorf("%s: %w", name, i.error());
  into = *i;
  return {};
}

std::string Join(const std::string& dir, const char* name) { return base::JoinPath(dir, name); }

// The whole text must be one JSON object. Bytes that are not UTF-8 become
// U+FFFD, as a hand-edited file may hold them; outside strings they stay
// a syntax error.
base::Error Decode(const std::string& text, Config& into) {
  auto v = base::IsValidUTF8(text) ? base::ParseValue(text) : base::ParseValue(base::ValidUTF8(text));
  if (!v) return v.error();
  if (!v->is_object()) return base::Error::New("json: not an object");
  return into.ReadJson(*v);
}

}  // namespace

Config Default() {
  Config c;
  c.Protect = protect::DefaultPolicy();
  c.Notify = notify::Default();
  c.Schedule = schedule::Schedule{}.Sanitized();
  c.Alerts = alert::Settings{alert::kDefaultLow, alert::kDefaultHigh};
  return c;
}

namespace {

// Sanitized replaces a value out of its bounds without a word; for the
// port read from the file the owner is told the value refused and the one
// used, as the dashboard is then found elsewhere.
std::vector<std::string> Replaced(const Config& read) {
  std::vector<std::string> lines;
  const Config d;
  if (int64_t used = bounds::kPort.Kept(read.Port, d.Port); used != read.Port) {
    lines.push_back(base::Format("config: port %d is outside %d..%d: using %d", read.Port, bounds::kPort.Min,
                                 bounds::kPort.Max, used));
  }
  return lines;
}

}  // namespace

protect::Policy SanitizedPolicy(const protect::Policy& policy) {
  const protect::Policy d = protect::DefaultPolicy();
  protect::Policy p = policy;
  p.OnBatterySeconds = bounds::kOnBatterySeconds.Kept(p.OnBatterySeconds, d.OnBatterySeconds);
  p.GraceSeconds = bounds::kGraceSeconds.Kept(p.GraceSeconds, d.GraceSeconds);
  if (p.Action != protect::kNone && p.Action != protect::kShutdown && p.Action != protect::kHibernate) {
    p.Action = protect::kShutdown;
  }
  p.NoticeRepeatSeconds = bounds::kNoticeRepeatSeconds.Kept(p.NoticeRepeatSeconds, d.NoticeRepeatSeconds);
  p.CutDelayMinutes = bounds::kCutDelayMinutes.Kept(p.CutDelayMinutes, d.CutDelayMinutes);
  p.RestoreMinutes = bounds::kRestoreMinutes.Kept(p.RestoreMinutes, d.RestoreMinutes);
  return p;
}

Config Config::Sanitized() const {
  const Config d;
  Config c = *this;
  c.PollSeconds = bounds::kPollSeconds.Kept(c.PollSeconds, d.PollSeconds);
  c.HistorySeconds = bounds::kHistorySeconds.Kept(c.HistorySeconds, d.HistorySeconds);
  c.RetentionDays = bounds::kRetentionDays.Kept(c.RetentionDays, d.RetentionDays);
  c.Port = bounds::kPort.Kept(c.Port, d.Port);
  if (c.PINHash.empty()) c.LAN = false;
  c.Protect = SanitizedPolicy(c.Protect);
  c.Notify = c.Notify.Sanitized();
  c.Battery = c.Battery.Sanitized();
  c.Support = c.Support.Sanitized();
  c.Schedule = c.Schedule.Sanitized();
  c.Remote = c.Remote.Sanitized();
  c.Alerts = c.Alerts.Sanitized();
  c.Warranty = c.Warranty.Sanitized();
  return c;
}

void Config::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Key("pollSeconds").Int(PollSeconds);
  w.Key("historySeconds").Int(HistorySeconds);
  w.Key("retentionDays").Int(RetentionDays);
  w.Key("port").Int(Port);
  w.Field("lan", LAN);
  if (!PINHash.empty()) w.Field("pinHash", PINHash);
  w.Key("protect");
  Protect.WriteJson(w);
  w.Key("notify");
  Notify.WriteJson(w);
  w.Key("battery");
  Battery.WriteJson(w);
  w.Key("support");
  Support.WriteJson(w);
  w.Key("schedule");
  Schedule.WriteJson(w);
  w.Key("remote");
  Remote.WriteJson(w);
  w.Key("alerts");
  Alerts.WriteJson(w);
  w.Key("warranty");
  Warranty.WriteJson(w);
  w.End();
}

base::Error Config::ReadJson(const nlohmann::json& v) {
  const auto unknown = base::Unknown::Ignore;
  auto m =
      base::GroupMembers::Read(v,
                               {"pollSeconds", "historySeconds", "retentionDays", "port", "lan", "pinHash", "protect",
                                "notify", "battery", "support", "schedule", "remote", "alerts", "warranty"},
                               unknown);
  if (!m) return m.error();
  Config c = *this;
  if (auto err = ReadInt(*m, "pollSeconds", c.PollSeconds)) return err;
  if (auto err = ReadInt(*m, "historySeconds", c.HistorySeconds)) return err;
  if (auto err = ReadInt(*m, "retentionDays", c.RetentionDays)) return err;
  if (auto err = ReadInt(*m, "port", c.Port)) return err;
  if (const base::Json* j = m->Get("lan")) {
    auto b = base::AsBool(*j);
    if (!b) return base::Errorf("lan: %w", b.error());
    c.LAN = *b;
  }
  if (const base::Json* j = m->Get("pinHash")) {
    auto s = base::AsString(*j);
    if (!s) return base::Errorf("pinHash: %w", s.error());
    c.PINHash = *s;
  }
  if (const base::Json* j = m->Get("protect")) {
    if (auto err = c.Protect.ReadJson(*j, unknown)) return err;
  }
  if (const base::Json* j = m->Get("notify")) {
    if (auto err = c.Notify.ReadJson(*j)) return base::Errorf("notify: %w", err);
  }
  if (const base::Json* j = m->Get("battery")) {
    if (auto err = c.Battery.ReadJson(*j, unknown)) return err;
  }
  if (const base::Json* j = m->Get("support")) {
    if (auto err = c.Support.ReadJson(*j, unknown)) return err;
  }
  if (const base::Json* j = m->Get("schedule")) {
    if (auto err = c.Schedule.ReadJson(*j, unknown)) return err;
  }
  if (const base::Json* j = m->Get("remote")) {
    if (auto err = c.Remote.ReadJson(*j, unknown)) return err;
  }
  if (const base::Json* j = m->Get("alerts")) {
    if (auto err = c.Alerts.ReadJson(*j, unknown)) return err;
  }
  if (const base::Json* j = m->Get("warranty")) {
    if (auto err = c.Warranty.ReadJson(*j, unknown)) return err;
  }
  *this = c;
  return {};
}

std::pair<Config, base::Error> Load(const std::string& dir, Disk& disk, std::string* kept,
                                    std::vector<std::string>* replaced) {
  const std::string path = Join(dir, kFileName);
  if (kept != nullptr) kept->clear();
  // The name that holds an unusable file: its kept copy (or, where allowed,
  // the file moved), or the file itself when it could not be kept.
  auto keep = [&](const std::string* data, bool may_move) {
    std::string name;
    if (KeepAside(disk, path, data, may_move, &name)) name = path;
    // Every such name is the file's own followed by a suffix.
    if (kept != nullptr) *kept = name.substr(path.size() - std::string_view(kFileName).size());
  };
  auto data = disk.Read(path);
  if (!data) {
    if (base::Is(data.error(), base::ErrNotExist)) return {Default(), {}};
    if (base::Damaged(data.error())) {
      // Never read: the entry itself goes aside, whatever it leads to.
      std::string name;
      if (MoveAside(disk, path, &name)) name = path;
      if (kept != nullptr) *kept = name.substr(path.size() - std::string_view(kFileName).size());
      return {Default(), base::Errorf("config: %w", data.error())};
    }
    // The file is there but could not be read, perhaps only for a moment:
    // the agent (who asks where it went, and saves next) moves it aside now,
    // so that a save of the defaults cannot replace it once it reads again.
    // A second name would keep it in place, but a file of the settings
    // folder with two names is one the service's trust check refuses.
    // Other readers leave it where it is.
    keep(nullptr, kept != nullptr);
    return {Default(), base::Errorf("config: %w", data.error())};
  }
  Config c = Default();
  if (auto err = Decode(*data, c)) {
    keep(&*data, false);
    return {Default(), base::Errorf("config: %s: %w", path, err)};
  }
  if (replaced != nullptr) *replaced = Replaced(c);
  return {c.Sanitized(), {}};
}

base::Error Save(const std::string& dir, const Config& c, Disk& disk) {
  if (auto err = disk.MakeDirs(dir)) return base::Errorf("config: %w", err);
  base::JsonWriter w(2);
  c.Sanitized().WriteJson(w);
  const std::string data = w.Finish();
  const std::string path = Join(dir, kFileName);
  // A file this program cannot use is kept before it is replaced: it may
  // hold settings that a passing fault or a newer program made unreadable.
  auto old = disk.Read(path);
  if (!old) {
    if (base::Damaged(old.error())) {
      if (auto err = MoveAside(disk, path)) return err;
    } else if (!base::Is(old.error(), base::ErrNotExist)) {
      if (auto err = KeepAside(disk, path, nullptr, true)) return err;
    }
  } else {
    Config probe = Default();
    if (Decode(*old, probe)) {
      if (auto err = KeepAside(disk, path, &*old, true)) return err;
    }
  }
  if (auto err = disk.WriteAtomic(path, data)) return base::Errorf("config: %w", err);
  return {};
}

namespace {

// The settings file kept through the disk: a copy of the bytes read from
// it, else (where allowed) the file moved; an entry that is no usable file
// only ever moved. Never a second name for the file: the settings folder's
// trust check refuses a file with two.
class keptConfig final : public base::AsidePlace {
 public:
  keptConfig(Disk& disk, const std::string& path, const std::string* data, bool may_move, bool move_only = false)
      : disk_(disk), path_(path), data_(data), may_move_(may_move), move_only_(move_only) {}
  bool Taken(const std::string& name) override { return disk_.Exists(name); }
  bool Keeps(const std::string& name) override {
    if (move_only_) return false;
    if (disk_.SameFile(path_, name)) return true;
    if (data_ == nullptr) return false;
    auto kept = disk_.Read(name);
    return kept && *kept == *data_;
  }
  base::Error Keep(const std::string& name) override {
    // A copy of the bytes read is a snapshot; without them only moving the
    // file itself keeps it.
    if (move_only_) return disk_.Move(path_, name);
    base::Error last;
    if (data_ != nullptr) {
      last = disk_.CreateNew(name, *data_);
      if (!last) return {};
    }
    if (!may_move_) return last ? last : base::Error::New("its bytes could not be read, and it may not be moved");
    return disk_.Move(path_, name);
  }

 private:
  Disk& disk_;
  const std::string& path_;
  const std::string* data_;
  bool may_move_;
  bool move_only_;
};

}  // namespace

base::Error KeepAside(Disk& disk, const std::string& path, const std::string* data, bool may_move, std::string* kept) {
  keptConfig place(disk, path, data, may_move);
  auto name = base::KeepAside(path, place);
  if (!name) return base::Errorf("config: %w", name.error());
  if (kept != nullptr) *kept = *name;
  return {};
}

base::Error MoveAside(Disk& disk, const std::string& path, std::string* kept) {
  keptConfig place(disk, path, nullptr, true, true);
  auto name = base::KeepAside(path, place);
  if (!name) return base::Errorf("config: %w", name.error());
  if (kept != nullptr) *kept = *name;
  return {};
}

std::pair<Config, base::Error> Load(const std::string& dir, std::string* kept, std::vector<std::string>* replaced) {
  return Load(dir, SystemDisk(), kept, replaced);
}

base::Error Save(const std::string& dir, const Config& c) { return Save(dir, c, SystemDisk()); }

std::string DefaultDir() { return Join(sysdir::ProgramData(), "DuraraRAV"); }

}  // namespace orvane::config
