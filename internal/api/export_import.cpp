#include "internal/api/export_import.h"

#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/json_read.h"
#include "internal/base/names.h"
#include "internal/base/time_layouts.h"

namespace orvane::api {

namespace {

using base::Json;

const base::Error ErrNotSettingsFile = base::Error::New("dashboard: not a settings file of this program");

base::Error notFile(std::string_view what) { return base::Errorf("%w: %s", ErrNotSettingsFile, what); }

// Whether obj has a member of that name, exactly or ignoring case, whatever
// its value.
bool carries(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return false;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (base::EqualFold(it.key(), name)) return true;
  }
  return false;
}

}  // namespace

std::string ExportFile(const config::Config& c, std::string_view version, const base::Time& now) {
  base::JsonWriter w(2);
  w.Object();
  w.Field("duraraRav", "settings");
  w.Field("version", version);
  w.Field("exported", now.RFC3339());
  w.Key("protect");
  c.Protect.WriteJson(w);
  w.Field("retentionDays", c.RetentionDays);
  w.Key("battery");
  c.Battery.WriteJson(w);
  w.Key("support");
  c.Support.WriteJson(w);
  w.Key("schedule");
  c.Schedule.Trimmed().WriteJson(w);
  w.Key("alerts");
  c.Alerts.WriteJson(w);
  w.Key("notify").Object();
  w.Field("language", c.Notify.Language);
  w.Key("reports").Object();
  w.Field("daily", c.Notify.Reports.Daily);
  w.Field("monthly", c.Notify.Reports.Monthly);
  w.Field("hour", c.Notify.Reports.Hour);
  w.End();
  const auto& m = c.Notify.Email;
  w.Key("email").Object();
  w.Field("host", m.Host);
  w.Field("port", m.Port);
  w.Field("user", m.User);
  w.Field("from", m.From);
  w.Key("to").Array();
  for (const auto& a : m.To) w.String(a);
  w.End();
  w.End();
  w.End();
  w.End();
  return w.Finish();
}

std::string ExportFileName(const base::Time& now) {
  return "orvane-ups-settings-" + now.Format(base::layout::Date) + ".json";
}

base::Result<SettingsChange> ImportChange(std::string_view body) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  auto parsed = base::ParseFirstValue(body);
  if (!parsed) return base::Fail(notFile("not JSON"));
  Json& file = *parsed;
  if (!file.is_object()) return base::Fail(notFile("not an object"));
  auto m = base::Members::Read(file, {"duraraRav", "version", "exported", "protect", "retentionDays", "battery",
                                      "support", "schedule", "alerts", "notify"});
  if (!m) return base::Fail(notFile("unknown member"));
  const Json* mark = m->Get("duraraRav");
  if (mark == nullptr || !mark->is_string() || mark->get<std::string>() != "settings") {
    return base::Fail(notFile("no settings mark"));
  }
  if (const Json* v = m->Get("version"); v != nullptr && !v->is_string()) return base::Fail(notFile("version"));
  if (const Json* v = m->Get("exported")) {
    if (!v->is_string() || !base::ParseRFC3339(v->get<std::string>())) return base::Fail(notFile("exported"));
  }
  // The file's notify part carries no bot, and its mail part no switch and
  // no password.
  if (const Json* n = m->Get("notify")) {
    if (carries(*n, "zalo") || carries(*n, "telegram")) return base::Fail(notFile("notify"));
    const Json* e = base::Member(*n, "email");
    if (e != nullptr && (carries(*e, "enabled") || carries(*e, "password"))) {
      return base::Fail(notFile("notify.email"));
    }
  }

  // The rest are the groups, read as the settings form's change is read;
  // the file is taken whole or not at all.
  for (auto it = file.begin(); it != file.end();) {
    const bool mine = base::EqualFold(it.key(), "duraraRav") || base::EqualFold(it.key(), "version") ||
                      base::EqualFold(it.key(), "exported");
    it = mine ? file.erase(it) : std::next(it);
  }
  std::string refused;
  auto change = ParseChange(file, &refused);
  if (!change) return base::Fail(notFile(refused));
  for (auto [name, refused] : {std::pair{"protect", Refused(change->Protect)},
                               {"battery", Refused(change->Battery)},
                               {"support", Refused(change->Support)},
                               {"schedule", Refused(change->Schedule)},
                               {"alerts", Refused(change->Alerts)},
                               {"warranty", Refused(change->Warranty)}}) {
    if (refused) return base::Fail(notFile(name));
  }
  if (change->Notify && change->Notify->Email) {
    // An empty server leaves the mail settings as they are; a server comes
    // with its port, user, sender and recipients, so that nothing of the old
    // server stays: a member the file lacks counts as empty, the port as the
    // usual one.
    notify::EmailChange& mail = *change->Notify->Email;
    if (!mail.Host || mail.Host->empty()) {
      change->Notify->Email.reset();
    } else {
      if (!mail.Port) mail.Port = notify::EmailSettings{}.Port;
      if (!mail.User) mail.User = "";
      if (!mail.From) mail.From = "";
      if (!mail.To) mail.To = std::vector<std::string>{};
    }
  }
  return change;
}

}  // namespace orvane::api
