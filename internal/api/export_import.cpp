#include "internal/api/export_import.h"

#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/json_members.h"
#include "internal/base/json_read.h"
#include "internal/base/time_layouts.h"

namespace orvane::api {

namespace {

using base::Json;

const base::Error ErrNotSettingsFile = base::Error::New("dashboard: not a settings file of this program");

base::Error notFile(std::string_view what) { return base::Errorf("%w: %s", ErrNotSettingsFile, what); }

// Whether the section decodes as its group would, without keeping it: the
// file is refused whole when any part of it is not of the format.
template <typename T>
bool decodes(const Json& v, T scratch) {
  return v.is_object() && !scratch.ReadJson(v, base::Unknown::Refuse);
}
template <typename T>
bool decodesKnown(const Json& v, std::initializer_list<std::string_view> known, T scratch) {
  return v.is_object() && base::Members::Read(v, known) && !scratch.ReadJson(v);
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
  const Json& file = *parsed;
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

  SettingsChange c;
  if (const Json* v = m->Get("protect")) {
    if (!decodes(*v, protect::Policy{})) return base::Fail(notFile("protect"));
    c.Protect = *v;
  }
  if (const Json* v = m->Get("retentionDays")) {
    auto n = base::AsInt(*v);
    if (!n) return base::Fail(notFile("retentionDays"));
    c.RetentionDays = *n;
  }
  if (const Json* v = m->Get("battery")) {
    if (!decodesKnown(*v, {"model", "ampHours", "watts", "installed", "loadPowerFactor"}, battery::Settings{})) {
      return base::Fail(notFile("battery"));
    }
    c.Battery = *v;
  }
  if (const Json* v = m->Get("support")) {
    if (!decodes(*v, config::Support{})) return base::Fail(notFile("support"));
    c.Support = *v;
  }
  if (const Json* v = m->Get("schedule")) {
    if (!decodes(*v, schedule::Schedule{})) return base::Fail(notFile("schedule"));
    c.Schedule = *v;
  }
  if (const Json* v = m->Get("alerts")) {
    if (!decodesKnown(*v, {"inputLow", "inputHigh"}, alert::Settings{})) return base::Fail(notFile("alerts"));
    c.Alerts = *v;
  }
  if (const Json* v = m->Get("notify")) {
    if (!v->is_object()) return base::Fail(notFile("notify"));
    auto nm = base::Members::Read(*v, {"language", "reports", "email"});
    if (!nm) return base::Fail(notFile("notify"));
    NotifyChange n;
    if (const Json* l = nm->Get("language")) {
      auto s = base::AsString(*l);
      if (!s) return base::Fail(notFile("notify.language"));
      n.Language = *s;
    }
    // The reports and mail members are read with the change's own reader,
    // which refuses what a change would refuse; the file's mail part has no
    // switch and no password.
    if (const Json* r = nm->Get("reports")) {
      Json wrap = Json::object({{"reports", *r}});
      auto rc = ParseNotifyChange(wrap);
      if (!rc) return base::Fail(notFile("notify.reports"));
      n.Reports = rc->Reports;
    }
    if (const Json* e = nm->Get("email")) {
      if (!e->is_object() || !base::Members::Read(*e, {"host", "port", "user", "from", "to"})) {
        return base::Fail(notFile("notify.email"));
      }
      Json wrap = Json::object({{"email", *e}});
      auto ec = ParseNotifyChange(wrap);
      if (!ec) return base::Fail(notFile("notify.email"));
      // An empty server leaves the mail settings as they are; a server
      // comes with its port, user, sender and recipients, so that nothing
      // of the old server stays: a member the file lacks counts as empty,
      // the port as the usual one.
      if (ec->Email && ec->Email->Host && !ec->Email->Host->empty()) {
        EmailChange& m = *ec->Email;
        if (!m.Port) m.Port = notify::EmailSettings{}.Port;
        if (!m.User) m.User = "";
        if (!m.From) m.From = "";
        if (!m.To) m.To = std::vector<std::string>{};
        n.Email = ec->Email;
      }
    }
    c.Notify = n;
  }
  return c;
}

}  // namespace orvane::api
