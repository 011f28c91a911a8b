// The schedule as the settings file and the dashboard write and read it.
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/schedule/schedule.h"

namespace orvane::schedule {

namespace {

// A day without times is still written, as {}, because ReadWeek wants seven entries and takes the
// weekday from the position.
void WriteDay(base::JsonWriter& w, const Day& d) {
  w.Object();
  if (!d.Off.empty()) w.Field("off", d.Off);
  if (!d.On.empty()) w.Field("on", d.On);
  w.End();
}

void WriteRule(base::JsonWriter& w, const Rule& r) {
  w.Object();
  w.Field("enabled", r.Enabled);
  w.Field("action", r.Action);
  w.Field("repeat", r.Repeat);
  // Members are left out only at the value a fresh Rule starts with, so reading the text back
  // gives an equal rule. A new optional member has to keep to this.
  if (!r.Date.empty()) w.Field("date", r.Date);
  if (!r.Days.empty()) {
    w.Key("days").Array();
    for (int64_t d : r.Days) w.Int(d);
    w.End();
  }
  if (r.Day != 0) w.Key("day").Int(r.Day);
  w.Field("time", r.Time);
  if (!r.On.empty()) w.Field("on", r.On);
  if (!r.OnDate.empty()) w.Field("onDate", r.OnDate);
  if (!r.Test.empty()) w.Field("test", r.Test);
  if (r.Minutes != 0) w.Key("minutes").Int(r.Minutes);
  w.End();
}

// Reads of single members; the path names the member in errors.
base::Error ReadString(const base::GroupMembers& m, std::string_view name, const std::string& path, std::string& into) {
  const base::Json* v = m.Get(name);
  if (v == nullptr) return {};
  auto s = base::AsString(*v);
  if (!s) return base::Errorf("schedule: %s%s: %w", path, name, s.error());
  into = *s;
  return {};
}

base::Error ReadInt(const base::GroupMembers& m, std::string_view name, const std::string& path, int64_t& into) {
  const base::Json* v = m.Get(name);
  if (v == nullptr) return {};
  auto i = base::AsInt(*v);
  // Path and name join into the place of the fault: "special[2]." and "day" give "schedule:
  // special[2].day: " and the cause.
  if (!i) return base::Errorf("schedule: %s%s: %w", path, name, i.error());
  into = *i;
  return {};
}

base::Error ReadBool(const base::GroupMembers& m, std::string_view name, const std::string& path, bool& into) {
  const base::Json* v = m.Get(name);
  if (v == nullptr) return {};
  auto b = base::AsBool(*v);
  if (!b) return base::Errorf("schedule: %s%s: %w", path, name, b.error());
  into = *b;
  return {};
}

// Reads the object's members against the known names. out is filled only on success, so callers
// may dereference it only after checking the error.
base::Error Members(const base::Json& v, std::initializer_list<std::string_view> known, base::Unknown unknown,
                    const std::string& path, std::optional<base::GroupMembers>& out) {
  auto m = base::GroupMembers::Read(v, known, unknown);
  // The path ends in a dot meant for a member name; here the object itself is at fault, so "week."
  // is cut to "week" and the top level's empty path adds nothing.
  if (!m) return base::Errorf("schedule: %s%w", path.empty() ? "" : path.substr(0, path.size() - 1) + ": ", m.error());
  out = std::move(*m);
  return {};
}

// A list element that is null reads as its zero value.
base::Error ReadDay(const base::Json& v, base::Unknown unknown, const std::string& path, Day& d) {
  if (v.is_null()) return {};
  std::optional<base::GroupMembers> m;
  if (auto err = Members(v, {"off", "on"}, unknown, path, m)) return err;
  if (auto err = ReadString(*m, "off", path, d.Off)) return err;
  return ReadString(*m, "on", path, d.On);
}

// Checks types, not meaning: an unknown action or a weekday of 9 is read as given and left for
// Rule::problem(). A null element stays a default rule, whose empty action is then reported there.
base::Error ReadRule(const base::Json& v, base::Unknown unknown, const std::string& path, Rule& r) {
  if (v.is_null()) return {};
  std::optional<base::GroupMembers> m;
  if (auto err =
          Members(v, {"enabled", "action", "repeat", "date", "days", "day", "time", "on", "onDate", "test", "minutes"},
                  unknown, path, m)) {
    return err;
  }
  if (auto err = ReadBool(*m, "enabled", path, r.Enabled)) return err;
  if (auto err = ReadString(*m, "action", path, r.Action)) return err;
  if (auto err = ReadString(*m, "repeat", path, r.Repeat)) return err;
  if (auto err = ReadString(*m, "date", path, r.Date)) return err;
  if (const base::Json* days = m->Get("days")) {
    if (!days->is_array()) return base::Errorf("schedule: %sdays: json: not an array", path);
    r.Days.clear();
    for (size_t i = 0; i < days->size(); ++i) {
      auto d = base::AsInt((*days)[i]);
      // One bad element refuses the whole list, and the error carries its index.
      if (!d) return base::Errorf("schedule: %sdays[%d]: %w", path, i, d.error());
      r.Days.push_back(*d);
    }
  }
  if (auto err = ReadInt(*m, "day", path, r.Day)) return err;
  if (auto err = ReadString(*m, "time", path, r.Time)) return err;
  if (auto err = ReadString(*m, "on", path, r.On)) return err;
  if (auto err = ReadString(*m, "onDate", path, r.OnDate)) return err;
  if (auto err = ReadString(*m, "test", path, r.Test)) return err;
  return ReadInt(*m, "minutes", path, r.Minutes);
}

// Collects changes in out instead of touching a schedule. After an error out may already hold the
// "enabled" change, so the caller has to discard it, as ReadChange does.
base::Error ReadWeek(const base::Json& v, base::Unknown unknown, base::Patch<Schedule>& out) {
  std::optional<base::GroupMembers> m;
  if (auto err = Members(v, {"enabled", "days"}, unknown, "week.", m)) return err;
  // The change is added only for a member that is there; otherwise a change naming just "days"
  // would also switch the week off.
  if (m->Has("enabled")) {
    bool enabled = false;
    if (auto err = ReadBool(*m, "enabled", "week.", enabled)) return err;
    out.Add([enabled](Schedule& s) { s.Week.Enabled = enabled; });
  }
  if (const base::Json* days = m->Get("days")) {
    if (!days->is_array()) return base::Error::New("schedule: week.days: json: not an array");
    // Seven weekdays exactly: a shorter or longer table is a broken file, not
    // something to pad or cut.
    if (days->size() != 7) return base::Errorf("schedule: week.days: %d entries instead of 7", days->size());
    // Starts empty, not from the current table: a day given with only "off" loses the "on" it had.
    std::array<Day, 7> table;
    for (size_t i = 0; i < 7; ++i) {
      if (auto err = ReadDay((*days)[i], unknown, base::Format("week.days[%d].", i), table[i])) return err;
    }
    // Added once all seven days have been read, so the days change as one table. The closure owns
    // its copy, because it runs after this function has returned.
    out.Add([table = std::move(table)](Schedule& s) { s.Week.Days = table; });
  }
  return {};
}

}  // namespace

void Schedule::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Key("week").Object();
  w.Field("enabled", Week.Enabled);
  w.Key("days").Array();
  for (const Day& d : Week.Days) WriteDay(w, d);
  // Closes the days array; the next End closes the week object, and the order must mirror the
  // opening calls.
  w.End();
  w.End();
  w.Key("special").Array();
  for (const Rule& r : Special) WriteRule(w, r);
  w.End();
  w.End();
}

base::Result<base::Patch<Schedule>> Schedule::ReadChange(const nlohmann::json& v, base::Unknown unknown) {
  std::optional<base::GroupMembers> m;
  if (auto err = Members(v, {"week", "special"}, unknown, "", m)) return base::Fail(err);
  base::Patch<Schedule> p;
  if (const base::Json* week = m->Get("week")) {
    if (auto err = ReadWeek(*week, unknown, p)) return base::Fail(err);
  }
  if (const base::Json* special = m->Get("special")) {
    if (!special->is_array()) return base::Fail(base::Error::New("schedule: special: json: not an array"));
    std::vector<Rule> rules;
    for (size_t i = 0; i < special->size(); ++i) {
      // A fresh rule for each element, so nothing carries over from the rule now at that index.
      Rule r;
      if (auto err = ReadRule((*special)[i], unknown, base::Format("special[%d].", i), r)) return base::Fail(err);
      rules.push_back(std::move(r));
    }
    // Replaces the whole list: an empty array removes every rule, while an absent member adds no
    // change and keeps them.
    p.Set(&Schedule::Special, std::move(rules));
  }
  return p;
}

base::Error Schedule::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  // The whole input is read before ApplyRead is called, so no member is applied while a later one
  // could still fail.
  return base::ApplyRead(ReadChange(v, unknown), *this);
}

}  // namespace orvane::schedule
