/*
 * Reads the JSON body of a settings change, sets it over a draft of the stored settings and puts
 * the differences into words. ParseChange makes the typed change; applySave then runs applyChange,
 * applyNotify and the remote step it is handed, skipping the later ones after a refusal. A refusal
 * travels back as a field path such as "protect.action", and an empty string means accepted.
 * Settings are worked on as copies, but secrets are changed in the draft itself. describe compares
 * two states, so its caller needs the settings and secrets from before applySave.
 */
#include "internal/api/settings_change.h"

#include <algorithm>
#include <utility>

#include "internal/api/settings_store.h"
#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/base/names.h"
#include "internal/battery/bounds.h"
#include "internal/catalog/catalog.h"
#include "internal/config/bounds.h"
#include "internal/notify/bounds.h"

namespace orvane::api {

namespace {

using base::Json;

// The section of that name read by its group's reader, refused or not.
template <typename T>
void readSection(const base::Members& m, std::string_view name, Section<T>& out) {
  // A refusal is kept inside the section instead of being returned, so ParseChange goes on and
  // applyChange later refuses the section by its name.
  if (const Json* v = m.Get(name)) out = T::ReadChange(*v);
}

// A read section set over into; false, into as it was, when it was refused.
template <typename T>
bool applySection(const Section<T>& section, T& into) {
  // A section has three states: absent, refused, or read. An absent one leaves into alone and
  // still counts as success.
  if (Refused(section)) return false;
  if (section) (*section)->ApplyTo(into);
  return true;
}

// A schedule section replaces the whole schedule.
bool applySchedule(const Section<schedule::Schedule>& section, schedule::Schedule& into) {
  // Absence is tested here first because applySection also answers true for it, and the stored
  // schedule would then be replaced by a blank one. Members left out of a sent schedule take the
  // defaults of a new Schedule, not the stored values.
  if (!section) return true;
  schedule::Schedule fresh;
  if (!applySection(section, fresh)) return false;
  into = std::move(fresh);
  return true;
}

// The first failing protection setting, or empty.
std::string protectProblem(const protect::Policy& p) {
  if (p.Action != protect::kShutdown && p.Action != protect::kHibernate && p.Action != protect::kNone) {
    return "protect.action";
  }
  namespace b = config::bounds;
  // Checked in this order, so of several values out of range the first listed is the one named.
  for (auto [bound, v] : {std::pair{b::kOnBatterySeconds, p.OnBatterySeconds},
                          {b::kGraceSeconds, p.GraceSeconds},
                          {b::kNoticeRepeatSeconds, p.NoticeRepeatSeconds},
                          {b::kCutDelayMinutes, p.CutDelayMinutes},
                          {b::kRestoreMinutes, p.RestoreMinutes}}) {
    if (!bound.Allows(v)) return std::string(bound.Path);
  }
  return "";
}

// The battery check; on success the model code takes the catalog's form and
// what the catalog's model fixes is cleared.
std::string batteryProblem(battery::Settings& b, const std::string& stored_model, const base::Time& now) {
  const catalog::Catalog& models = catalog::Models();
  std::optional<catalog::Model> model;
  if (!b.Model.empty()) {
    model = models.Find(b.Model);
    // An unknown model passes only when it is the one already stored, so a model missing from the
    // catalog does not block other changes. No catalog entry is at hand then, and nothing is
    // cleared below.
    if (!model && b.Model != stored_model) return "battery.model";
  }
  namespace bb = battery::bounds;
  if (!bb::kAmpHours.Allows(b.AmpHours)) return std::string(bb::kAmpHours.Path);
  if (!bb::kWatts.Allows(b.Watts)) return std::string(bb::kWatts.Path);
  if (!bb::kLoadPowerFactor.Allows(b.LoadPF)) return std::string(bb::kLoadPowerFactor.Path);
  if (!b.Installed.empty()) {
    auto day = base::ParseDate(b.Installed);
    if (!day || day->year < 2000) return "battery.installed";
    // Today is taken in the zone now carries. An installation dated today passes and one dated
    // tomorrow is refused.
    base::CivilDate today{now.Year(), now.Month(), now.Day()};
    if (*day > today) return "battery.installed";
  }
  if (model) {
    b.Model = model->Code;
    // The typed amp-hours are cleared only when the model fixes the watts as well; a model with
    // amp-hours but no watts leaves both typed values. The range checks above have already run, so
    // a bad value is refused even where it would be cleared here.
    if (model->Watts > 0) {
      b.Watts = 0;
      if (model->AmpHours() > 0) b.AmpHours = 0;
    }
  }
  return "";
}

bool sameSecret(const secret::Secrets& a, const secret::Secrets& b, const std::string& key) {
  // A missing secret and an empty one compare as equal, since secretOf gives an empty string for
  // both.
  return secretOf(a, key) == secretOf(b, key);
}

void setSecret(secret::Secrets& s, const std::string& key, const std::string& value) {
  // Storing an empty value removes the entry, so clearing a secret leaves no empty one behind.
  if (value.empty()) {
    s.erase(key);
  } else {
    s[key] = value;
  }
}

// Applies one channel's change in the order token, recipients, switch, and returns the refused
// field or an empty string. The bot and the secrets are changed in place, so a refusal at a later
// step does not undo an earlier one; applyNotify puts back the settings, not the secrets.
std::string applyBot(notify::BotSettings& bot, secret::Secrets& secrets, const std::string& key,
                     const std::string& prefix, bool (*valid)(std::string_view), const notify::BotChange& change) {
  bool changed = false;
  if (change.Token) {
    std::string token = notify::TrimSpace(*change.Token);
    if (!token.empty() && !valid(token)) return prefix + ".token";
    // An empty token switches the channel off, whether one was stored or not.
    if (token.empty() || token != secretOf(secrets, key)) {
      // Reached for an empty or a different token. Sending the stored token again changes nothing
      // here, so the paired recipients and the switch stay.
      setSecret(secrets, key, token);
      bot.Enabled = false;
      bot.Recipients.clear();
      changed = true;
    }
  }
  // The list can only remove recipients: the stored ones it names stay, in their stored order, and
  // unknown IDs are ignored. With A, B and C stored, a list of C, X, A leaves A, C.
  if (change.Recipients) {
    std::vector<notify::Recipient> kept;
    for (const auto& r : bot.Recipients) {
      if (std::find(change.Recipients->begin(), change.Recipients->end(), r.ID) != change.Recipients->end()) {
        kept.push_back(r);
      }
    }
    bot.Recipients = std::move(kept);
  }
  // A new token starts the channel over: switching it on waits for a
  // recipient paired under that token.
  if (change.Enabled && !changed) {
    // Judged after the recipients were filtered, so a change that removes the last one and
    // switches the channel on is refused.
    if (*change.Enabled) {
      if (secretOf(secrets, key).empty()) return prefix + ".token";
      if (bot.Recipients.empty()) return prefix + ".recipients";
    }
    bot.Enabled = *change.Enabled;
  }
  return "";
}

}  // namespace

std::string secretOf(const secret::Secrets& s, const std::string& key) {
  // Looked up with find because indexing a map would add an empty entry for a missing key.
  auto it = s.find(key);
  return it == s.end() ? std::string() : it->second;
}

bool printable(std::string_view text) {
  // Bytes below 0x20 and 0x7F are the only ones to refuse: UTF-8 sequences
  // use bytes from 0x80 up, so a byte test is a character test here.
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where plain char is signed, UTF-8 bytes would be negative without this cast and fall below
    // 0x20.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

base::Result<SettingsChange> ParseChange(const Json& body, std::string* refused) {
  auto refuse = [&](std::string what, const base::Error& err) {
    if (refused != nullptr) *refused = std::move(what);
    return base::Fail(base::Errorf("dashboard: not a settings change: %w", err));
  };
  // Cleared at the start so that the caller's string holds no name from an earlier call when this
  // one succeeds.
  if (refused != nullptr) refused->clear();
  auto m = base::Members::Read(body, {"protect", "retentionDays", "lan", "pin", "notify", "battery", "support",
                                      "schedule", "remote", "alerts", "warranty"});
  // The body as a whole failed here, so there is no member to name and refused stays empty.
  if (!m) return refuse("", m.error());
  SettingsChange c;
  // The sections read this way never stop the parse, while a bad plain member, notify or remote
  // ends it at once with its name.
  readSection(*m, "protect", c.Protect);
  if (auto e = base::TakeMember(*m, "retentionDays", c.RetentionDays, base::AsInt)) return refuse("retentionDays", e);
  if (auto e = base::TakeMember(*m, "lan", c.LAN, base::AsBool)) return refuse("lan", e);
  if (auto e = base::TakeMember(*m, "pin", c.PIN, base::AsString)) return refuse("pin", e);
  if (const Json* n = m->Get("notify")) {
    notify::Change nc;
    std::string part;
    // ReadJson may name the inner part that failed, which gives a path such as "notify." and that
    // part; without one the whole of notify is named.
    if (auto e = nc.ReadJson(*n, &part)) return refuse(part.empty() ? "notify" : "notify." + part, e);
    c.Notify = std::move(nc);
  }
  readSection(*m, "battery", c.Battery);
  readSection(*m, "support", c.Support);
  readSection(*m, "schedule", c.Schedule);
  if (const Json* r = m->Get("remote")) {
    config::RemoteChange rc;
    if (auto e = rc.ReadJson(*r)) return refuse("remote", e);
    c.Remote = rc;
  }
  readSection(*m, "alerts", c.Alerts);
  readSection(*m, "warranty", c.Warranty);
  return c;
}

// Covers everything but the PIN, notify and remote, which applySave handles. Checks mostly run on
// the merged settings, not just on what the change sent, so a stored value out of range is refused
// even when the change does not mention it.
Applied applyChange(const base::Time& now, const config::Config& settings, const SettingsChange& change) {
  Applied out{settings, ""};
  config::Config& c = out.Settings;
  auto refuse = [&](std::string field) {
    // Puts back the settings as they came in, so a refused change leaves none of its earlier
    // sections in the result.
    out.Settings = settings;
    out.Field = std::move(field);
    return out;
  };

  if (!applySection(change.Protect, c.Protect)) return refuse("protect");
  if (auto p = protectProblem(c.Protect); !p.empty()) return refuse(p);

  if (change.RetentionDays) c.RetentionDays = *change.RetentionDays;
  if (!config::bounds::kRetentionDays.Allows(c.RetentionDays)) {
    return refuse(std::string(config::bounds::kRetentionDays.Path));
  }

  if (change.LAN) c.LAN = *change.LAN;

  if (!applySection(change.Battery, c.Battery)) return refuse("battery");
  // The stored model comes from settings, because c.Battery may already hold the new one.
  if (auto p = batteryProblem(c.Battery, settings.Battery.Model, now); !p.empty()) return refuse(p);

  if (!applySection(change.Support, c.Support)) return refuse("support");
  // Trimmed before the check, so Problem judges the text that will be stored.
  c.Support = c.Support.Trimmed();
  if (auto p = c.Support.Problem(); !p.empty()) return refuse("support." + p);

  if (!applySchedule(change.Schedule, c.Schedule)) return refuse("schedule");
  // The schedule's Problem gives a full path, as protectProblem does; those of support, alerts and
  // warranty get their prefix here.
  if (auto p = c.Schedule.Problem(); !p.empty()) return refuse(p);
  // A weekly switch-off whose switch-on lies further than the UPS can be
  // told would get the bound instead, a time nobody entered: refused by its
  // row when the change touches what decides it (a table stored before
  // this check blocks no other change).
  if (change.Schedule || change.Protect) {
    // Needs the protect section already set over, as a change may send both. A grace of 60 seconds
    // and a cut delay of 2 minutes give a lead of 180 seconds.
    const base::Duration lead =
        std::chrono::seconds(c.Protect.GraceSeconds) + std::chrono::minutes(c.Protect.CutDelayMinutes);
    if (auto day = c.Schedule.FarRestore(lead)) return refuse(base::Format("schedule.week.%d.restore", *day));
  }
  c.Schedule = c.Schedule.Trimmed();

  if (!applySection(change.Alerts, c.Alerts)) return refuse("alerts");
  if (auto p = c.Alerts.Problem(); !p.empty()) return refuse("alerts." + p);

  if (!applySection(change.Warranty, c.Warranty)) return refuse("warranty");
  if (auto p = c.Warranty.Problem(now); !p.empty()) return refuse("warranty." + p);

  return out;
}

// Sets a notify change over a copy of current, while secrets is changed in place. Members absent
// from the change keep their values.
NotifyApplied applyNotify(secret::Secrets& secrets, const notify::Change& change, const notify::Settings& current) {
  NotifyApplied out{current, ""};
  notify::Settings& n = out.Settings;
  auto refuse = [&](std::string field) {
    // Only the settings go back. A Zalo token stored before Telegram is refused stays in secrets,
    // so the caller must not keep the secrets of a refused change.
    out.Settings = current;
    out.Field = std::move(field);
    return out;
  };

  if (change.Language) {
    if (*change.Language != "vi" && *change.Language != "en") return refuse("notify.language");
    n.Language = *change.Language;
  }
  if (change.Reports) {
    if (change.Reports->Hour) {
      const auto& hour = notify::bounds::kReportHour;
      if (!hour.Allows(*change.Reports->Hour)) return refuse(std::string(hour.Path));
      n.Reports.Hour = *change.Reports->Hour;
    }
    if (change.Reports->Daily) n.Reports.Daily = *change.Reports->Daily;
    if (change.Reports->Monthly) n.Reports.Monthly = *change.Reports->Monthly;
  }
  if (change.Zalo) {
    auto f = applyBot(n.Zalo, secrets, "zaloToken", "notify.zalo", notify::ValidToken, *change.Zalo);
    if (!f.empty()) return refuse(f);
  }
  if (change.Telegram) {
    auto f =
        applyBot(n.Telegram, secrets, "telegramToken", "notify.telegram", notify::ValidTelegramToken, *change.Telegram);
    if (!f.empty()) return refuse(f);
  }
  // The mail checks below run only when the change has a mail part, so incomplete stored mail
  // settings block no other change.
  if (!change.Email) return out;

  const notify::EmailChange& e = *change.Email;
  notify::EmailSettings& m = n.Email;
  // A copy, since m refers to the settings being written and the old account is needed for the
  // comparison below.
  const notify::EmailSettings before = m;
  if (e.Host) m.Host = notify::TrimSpace(*e.Host);
  if (e.Port) m.Port = *e.Port;
  if (e.User) m.User = notify::TrimSpace(*e.User);
  if (e.From) m.From = notify::TrimSpace(*e.From);
  if (e.To) {
    // The sent list replaces the stored one whole. Blank entries are dropped, so a list of blanks
    // comes out empty.
    m.To.clear();
    for (const auto& a : *e.To) {
      std::string t = notify::TrimSpace(a);
      if (!t.empty()) m.To.push_back(t);
    }
  }
  // A password belongs to one account on one server: moving the account
  // elsewhere without typing it again forgets it.
  bool moved = !base::EqualFold(m.Host, before.Host) || m.Port != before.Port || m.User != before.User;
  // Host names compare without regard to case, but going from port 465 to 587 or to another user
  // counts as a move. A new sender or recipient list does not.
  if (moved && !e.Password) {
    secrets.erase("mailPassword");
    m.Enabled = false;
  }
  if (e.Password) {
    const auto& limit = notify::bounds::kMailPasswordBytes;
    // Unlike the other texts the password is not trimmed, so spaces at its ends are kept. The
    // limit counts bytes, and UTF-8 is tested separately because printable lets any byte from 0x80
    // up pass.
    if (!limit.Allows(e.Password->size()) || !printable(*e.Password) || !base::IsValidUTF8(*e.Password)) {
      return refuse(std::string(limit.Path));
    }
    setSecret(secrets, "mailPassword", *e.Password);
  }
  // Must follow the move above, which switches mail off: a change that asks for it explicitly
  // wins. If it moved an account with a user name and sent no password, the last check then
  // refuses it.
  if (e.Enabled) m.Enabled = *e.Enabled;
  // Filled in before the sender is checked, so mail can be switched on with only a user name that
  // is itself an address.
  if (m.From.empty() && notify::ValidAddress(m.User)) m.From = m.User;

  // While mail is off, an empty host, sender or recipient list may be saved, but whatever is
  // filled in must be valid. Switched on, all three are required.
  if ((!m.Host.empty() && !notify::ValidHost(m.Host)) || (m.Enabled && m.Host.empty())) {
    return refuse("notify.email.host");
  }
  if (!notify::bounds::kMailPort.Allows(m.Port)) return refuse(std::string(notify::bounds::kMailPort.Path));
  if (const auto& limit = notify::bounds::kMailUserBytes; !limit.Allows(m.User.size()) || !printable(m.User)) {
    return refuse(std::string(limit.Path));
  }
  if ((!m.From.empty() && !notify::ValidAddress(m.From)) || (m.Enabled && m.From.empty())) {
    return refuse("notify.email.from");
  }
  if (m.To.size() > notify::bounds::kMaxAddresses || (m.Enabled && m.To.empty()) ||
      std::any_of(m.To.begin(), m.To.end(), [](const std::string& a) { return !notify::ValidAddress(a); })) {
    return refuse("notify.email.to");
  }
  // A server used without a user name needs no password.
  if (m.Enabled && !m.User.empty() && secretOf(secrets, "mailPassword").empty()) {
    return refuse("notify.email.password");
  }
  return out;
}

// Brings a whole change into the draft and returns the refused field, or an empty string. The
// draft is written in both cases and its secrets may be part-changed after a refusal, so only a
// draft with an empty answer is fit to be stored.
std::string applySave(const base::Time& now, Stored& draft, const SettingsChange& change, bool reset,
                      const std::string& pinHash, const RemoteStep& remote) {
  config::Config base = draft.Settings;
  if (reset) {
    // A reset starts from the defaults and keeps only the port; the stored PIN hash and the
    // secrets go too. The change is then applied on top of the defaults.
    base = config::Default();
    base.Port = draft.Settings.Port;
    draft.Secrets.clear();
  }
  Applied applied = applyChange(now, base, change);
  config::Config cfg = std::move(applied.Settings);
  std::string field = applied.Field;
  if (field.empty() && change.Notify) {
    NotifyApplied n = applyNotify(draft.Secrets, *change.Notify, cfg.Notify);
    field = n.Field;
    if (field.empty()) cfg.Notify = std::move(n.Settings);
  }
  // Without a remote step to carry it out, a change to remote is refused rather than dropped.
  if (field.empty() && change.Remote) field = remote ? remote(cfg.Remote, draft.Secrets, *change.Remote) : "remote";
  // pinHash counts only when the change has a PIN member. An empty hash removes the PIN and turns
  // LAN off, even if the same change asked for LAN: the change is then accepted with LAN off.
  if (change.PIN) {
    cfg.PINHash = pinHash;
    if (pinHash.empty()) cfg.LAN = false;
  }
  // Comes after the PIN step, so LAN and its first PIN can arrive in one change. LAN switched on
  // with no PIN stored or sent is refused as "pin".
  if (field.empty() && cfg.LAN && cfg.PINHash.empty()) field = "pin";
  draft.Settings = std::move(cfg);
  return field;
}

// Lists what differs in notify. Tokens, the password and the mail account appear only as
// "changed", so their values stay out of the text.
std::vector<std::string> describeNotify(const secret::Secrets& old_secrets, const secret::Secrets& new_secrets,
                                        const notify::Settings& o, const notify::Settings& n) {
  std::vector<std::string> items;
  if (o.Language != n.Language) items.push_back(base::Format("notify.language=%s", n.Language));
  auto bot = [&](const char* name, const notify::BotSettings& ob, const notify::BotSettings& nb,
                 const std::string& key) {
    if (ob.Enabled != nb.Enabled) items.push_back(base::Format("notify.%s=%t", name, nb.Enabled));
    if (!sameSecret(old_secrets, new_secrets, key)) items.push_back(base::Format("notify.%s.token=changed", name));
    // Comparing the counts is enough for changes made by applyBot, which can only drop recipients.
    if (ob.Recipients.size() != nb.Recipients.size()) {
      items.push_back(base::Format("notify.%s.recipients=%d", name, static_cast<int64_t>(nb.Recipients.size())));
    }
  };
  bot("zalo", o.Zalo, n.Zalo, "zaloToken");
  bot("telegram", o.Telegram, n.Telegram, "telegramToken");
  const auto& om = o.Email;
  const auto& nm = n.Email;
  if (om.Enabled != nm.Enabled) items.push_back(base::Format("notify.email=%t", nm.Enabled));
  if (om.Host != nm.Host || om.Port != nm.Port || om.User != nm.User || om.From != nm.From || om.To != nm.To) {
    items.push_back("notify.email.settings=changed");
  }
  if (!sameSecret(old_secrets, new_secrets, "mailPassword")) items.push_back("notify.email.password=changed");
  if (o.Reports.Daily != n.Reports.Daily) items.push_back(base::Format("notify.reports.daily=%t", n.Reports.Daily));
  if (o.Reports.Monthly != n.Reports.Monthly) {
    items.push_back(base::Format("notify.reports.monthly=%t", n.Reports.Monthly));
  }
  if (o.Reports.Hour != n.Reports.Hour) items.push_back(base::Format("notify.reports.hour=%d", n.Reports.Hour));
  return items;
}

std::string describe(const secret::Secrets& old_secrets, const secret::Secrets& new_secrets, const config::Config& o,
                     const config::Config& n) {
  std::vector<std::string> items;
  // The item's text is built before the call, whether or not the field changed; the flag only
  // decides if it is kept.
  auto add = [&](bool changed, std::string item) {
    if (changed) items.push_back(std::move(item));
  };
  const auto& op = o.Protect;
  const auto& np = n.Protect;
  add(op.Enabled != np.Enabled, base::Format("protect.enabled=%t", np.Enabled));
  add(op.OnBatterySeconds != np.OnBatterySeconds, base::Format("protect.onBatterySeconds=%d", np.OnBatterySeconds));
  add(op.OnLowBattery != np.OnLowBattery, base::Format("protect.onLowBattery=%t", np.OnLowBattery));
  add(op.GraceSeconds != np.GraceSeconds, base::Format("protect.graceSeconds=%d", np.GraceSeconds));
  add(op.Action != np.Action, base::Format("protect.action=%s", np.Action));
  add(op.DryRun != np.DryRun, base::Format("protect.dryRun=%t", np.DryRun));
  add(op.OutageNotice != np.OutageNotice, base::Format("protect.outageNotice=%t", np.OutageNotice));
  add(op.NoticeRepeatSeconds != np.NoticeRepeatSeconds,
      base::Format("protect.noticeRepeatSeconds=%d", np.NoticeRepeatSeconds));
  add(op.CutOutput != np.CutOutput, base::Format("protect.cutOutput=%t", np.CutOutput));
  add(op.CutDelayMinutes != np.CutDelayMinutes, base::Format("protect.cutDelayMinutes=%d", np.CutDelayMinutes));
  add(op.RestoreMinutes != np.RestoreMinutes, base::Format("protect.restoreMinutes=%d", np.RestoreMinutes));
  add(o.RetentionDays != n.RetentionDays, base::Format("retentionDays=%d", n.RetentionDays));
  add(o.LAN != n.LAN, base::Format("lan=%t", n.LAN));
  add(o.PINHash != n.PINHash, "pin=changed");
  const auto& ob = o.Battery;
  const auto& nb = n.Battery;
  add(ob.Model != nb.Model, base::Format("battery.model=%s", nb.Model));
  add(ob.AmpHours != nb.AmpHours, base::Format("battery.ampHours=%g", nb.AmpHours));
  add(ob.Watts != nb.Watts, base::Format("battery.watts=%d", nb.Watts));
  add(ob.Installed != nb.Installed, base::Format("battery.installed=%s", nb.Installed));
  add(ob.LoadPF != nb.LoadPF, base::Format("battery.loadPowerFactor=%g", nb.LoadPF));
  add(!(o.Support == n.Support), "support=changed");
  add(!(o.Schedule == n.Schedule), "schedule=changed");
  add(o.Alerts.InputLow != n.Alerts.InputLow, base::Format("alerts.inputLow=%g", n.Alerts.InputLow));
  add(o.Alerts.InputHigh != n.Alerts.InputHigh, base::Format("alerts.inputHigh=%g", n.Alerts.InputHigh));
  const auto& ow = o.Warranty;
  const auto& nw = n.Warranty;
  add(ow.UPSBought != nw.UPSBought, base::Format("warranty.upsBought=%s", nw.UPSBought));
  add(ow.UPSMonths != nw.UPSMonths, base::Format("warranty.upsMonths=%d", nw.UPSMonths));
  add(ow.BatteryMonths != nw.BatteryMonths, base::Format("warranty.batteryMonths=%d", nw.BatteryMonths));
  add(ow.ReplaceMonths != nw.ReplaceMonths, base::Format("warranty.replaceMonths=%d", nw.ReplaceMonths));
  for (auto& item : describeNotify(old_secrets, new_secrets, o.Notify, n.Notify)) items.push_back(std::move(item));
  add(o.Remote.Enabled != n.Remote.Enabled, base::Format("remote=%t", n.Remote.Enabled));
  // Joined in the fixed order above, for example "protect.graceSeconds=60, lan=true, pin=changed".
  // The text is empty when none of the compared fields differ.
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace orvane::api
