/*
 * Turns the live state into its JSON document and works out the warranty, runtime and next-step
 * parts that go into it. Absent values take one of two forms: some keys stay with null, others are
 * left out, and a client can tell the two apart. withoutClocks reuses the same writer on a copy,
 * so a member added to WriteJson also counts as a change there unless its clock is reset. The last
 * two functions write the clock texts.
 */
#include "internal/api/state.h"

#include <memory>
#include <string_view>

#include "internal/base/second_text.h"
#include "internal/base/time_layouts.h"

namespace orvane::api {

namespace {

// Writes the key even without a value, so these members are null rather than missing.
void OptString(base::JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  w.Key(key);
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

void OptInt(base::JsonWriter& w, std::string_view key, const std::optional<int64_t>& v) {
  w.Key(key);
  if (v) {
    w.Int(*v);
  } else {
    w.Null();
  }
}

}  // namespace

void RemoteStatus::WriteJson(base::JsonWriter& w, const PairedPhones* phones) const {
  w.Object().Field("state", State);
  if (Since) w.Field("since", Since->RFC3339());
  if (!LastError.empty()) w.Field("lastError", LastError);
  // Given phones, the count is written even when it is 0; only the newest pairing's time may be
  // left out.
  if (phones) {
    w.Field("phones", phones->Count);
    if (phones->Newest) w.Field("paired", phones->Newest->RFC3339());
  }
  w.End();
}

void State::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Field("now", Now.RFC3339());
  w.Field("link", Link);
  if (!Error.empty()) w.Field("error", Error);
  if (!Code.empty()) w.Field("code", Code);
  w.Key("ups");
  if (UPS) {
    UPS->WriteJson(w);
  } else {
    w.Null();
  }
  w.Key("protect");
  Protect.WriteJson(w);
  w.Key("agent").Object();
  w.Field("version", Agent.Version);
  w.Field("access", Agent.Access);
  w.Field("demo", Agent.Demo);
  w.Field("dryRunForced", Agent.DryRunForced);
  w.Field("lan", Agent.LAN);
  if (!Agent.SettingsBad.empty()) w.Field("settingsBad", Agent.SettingsBad);
  w.End();
  w.Key("runtime");
  if (Runtime) {
    Runtime->WriteJson(w);
  } else {
    w.Null();
  }
  OptInt(w, "batteryMonths", BatteryMonths);
  w.Key("model");
  if (Model) {
    Model->WriteJson(w, true);
  } else {
    w.Null();
  }
  w.Key("suggested").Array();
  for (const auto& code : Suggested) w.String(code);
  w.End();
  w.Key("upcoming");
  if (Upcoming) {
    w.Object().Field("at", Upcoming->At.RFC3339()).Field("action", Upcoming->Action);
    if (!Upcoming->Test.empty()) w.Field("test", Upcoming->Test);
    if (Upcoming->Minutes != 0) w.Field("minutes", Upcoming->Minutes);
    if (Upcoming->On) w.Field("on", Upcoming->On->RFC3339());
    w.End();
  } else {
    w.Null();
  }
  // Without a remote status the phones are not written either, whatever Phones holds.
  if (Remote) {
    w.Key("remote");
    Remote->WriteJson(w, &Phones);
  }
  w.Key("update");
  if (Update) {
    w.Object().Field("version", Update->Version);
    w.Key("notes").Object();
    for (const char* lang : {"vi", "en"}) {
      // A language without notes gets an empty text, so both keys are present whenever an update
      // is.
      auto it = Update->Notes.find(lang);
      w.Field(lang, it == Update->Notes.end() ? std::string() : it->second);
    }
    w.End();
    if (Update->Install) w.Field("install", true);
    w.End();
  } else {
    w.Null();
  }
  w.Key("alerts").Array();
  for (const auto& a : Alerts) a.WriteJson(w);
  w.End();
  w.Key("warranty").Object();
  OptString(w, "upsEnds", Warranty.UPSEnds);
  OptInt(w, "upsDaysLeft", Warranty.UPSDaysLeft);
  OptString(w, "batteryEnds", Warranty.BatteryEnds);
  OptInt(w, "batteryDaysLeft", Warranty.BatteryDaysLeft);
  OptString(w, "replaceOn", Warranty.ReplaceOn);
  OptInt(w, "replaceDaysLeft", Warranty.ReplaceDaysLeft);
  w.Field("replaceMonths", Warranty.ReplaceMonths);
  w.End();
  w.End();
}

std::string State::Json() const {
  base::JsonWriter w;
  WriteJson(w);
  return w.Text();
}

api::Warranty warrantyView(const warranty::Settings& s, const std::string& installed, const base::Time& now) {
  // The dates are worked out at now's own offset, so the caller's choice of zone for now decides
  // which day it is.
  auto zone = base::FixedZone(now.Offset());
  warranty::KeyDates d = s.Dates(installed, *zone);
  api::Warranty out;
  auto fill = [&](const base::Time& day, std::optional<std::string>& text, std::optional<int64_t>& left) {
    // A zero day leaves both the text and the days unset, which the document then shows as null.
    if (day.IsZero()) return;
    text = day.Format(base::layout::Date);
    left = warranty::DaysLeft(day, now);
  };
  fill(d.UPSEnds, out.UPSEnds, out.UPSDaysLeft);
  fill(d.BatteryEnds, out.BatteryEnds, out.BatteryDaysLeft);
  fill(d.ReplaceOn, out.ReplaceOn, out.ReplaceDaysLeft);
  out.ReplaceMonths = s.Replace();
  return out;
}

std::optional<battery::Runtime> runtimeOf(const battery::Settings& s, const ups::Snapshot& snap) {
  // The estimate rests on both the charge and the load, so either one missing means no figure at
  // all rather than one built on a default.
  if (snap.Battery.ChargeUnknown || !snap.Status.Reported(megatec::FieldLoadPercent)) return std::nullopt;
  battery::Unit u{
      .RatedVolts = snap.Rating.Voltage,
      .RatedAmps = snap.Rating.Current,
      .Cells = snap.Battery.Cells,
      .LoadPercent = snap.Status.LoadPercent,
      .ChargePercent = snap.Battery.ChargePercent,
  };
  // The catalog completes the battery settings before the estimate uses them.
  return battery::Estimate(catalog::Models().Fill(s), u);
}

std::optional<api::Upcoming> upcomingOf(const schedule::Schedule& sched, const protect::Policy& policy,
                                        const base::Time& now) {
  auto next = sched.Next(now);
  if (!next) return std::nullopt;
  api::Upcoming up{.At = next->At, .Action = next->Action, .Test = next->Test, .Minutes = next->Minutes, .On = {}};
  // A step at 22:00:00 with 60 seconds of grace and a cut delay of 2 minutes cuts the power at
  // 22:03:00.
  base::Time cut =
      next->At.Add(std::chrono::seconds(policy.GraceSeconds) + std::chrono::minutes(policy.CutDelayMinutes));
  if (auto on = sched.Restore(*next, cut)) {
    // The UPS counts whole minutes from the cut.
    up.On = cut.Add(std::chrono::minutes(schedule::Minutes(on->Sub(cut))));
  }
  return up;
}

std::string withoutClocks(const State& s) {
  // Works on a copy, so the caller's clocks stay. Other times, such as the next step's, remain in
  // the text and count as changes.
  State c = s;
  c.Now = base::Time();
  if (c.UPS) c.UPS->Time = base::Time();
  return c.Json();
}

std::string clockText(const base::Time& t) {
  thread_local base::SecondText<48> second;
  // The formatter gets the time without its fraction but with its offset, so the kept text fits
  // every moment within that second.
  const std::string_view whole =
      second.Get(t, [](const base::Time& s) { return base::Time::FromUnix(s.Unix(), 0, s.Offset()).RFC3339(); });
  if (whole.empty()) return t.RFC3339();
  int32_t ns = t.Nanosecond();
  if (ns == 0) return std::string(whole);
  // The fraction goes between the seconds and the zone, as in
  // "2006-01-02T15:04:05.5+07:00"; other shapes (years past four digits)
  // take the general formatter.
  if (whole.size() < 20 || whole[4] != '-' || (whole[19] != 'Z' && whole[19] != '+' && whole[19] != '-')) {
    return t.RFC3339();
  }
  char frac[10];
  frac[0] = '.';
  // Filled from the last digit back, which keeps leading zeros: 50000000 ns becomes ".050000000".
  for (int i = 9; i >= 1; --i) {
    frac[i] = static_cast<char>('0' + ns % 10);
    ns /= 10;
  }
  // Trailing zeros are dropped, so ".050000000" shrinks to ".05" with n at 3. The loop stops
  // before the point because ns was not 0.
  size_t n = 10;
  while (frac[n - 1] == '0') --n;
  std::string out;
  out.reserve(whole.size() + n);
  // "2006-01-02T15:04:05+07:00" with ".05" becomes "2006-01-02T15:04:05.05+07:00".
  out.append(whole.substr(0, 19)).append(frac, n).append(whole.substr(19));
  return out;
}

std::string pingEvent(const base::Time& now, const base::Time& read) {
  std::string out = "event: ping\ndata: {\"now\":\"" + now.RFC3339() + "\"";
  if (!read.IsZero()) out += ",\"read\":\"" + read.RFC3339() + "\"";
  // The empty line ends the event; without it a browser would go on collecting lines and not
  // deliver the ping.
  out += "}\n\n";
  return out;
}

}  // namespace orvane::api
