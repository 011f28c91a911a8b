/*
 * Turns the protection settings into JSON text and reads them back from parsed JSON. Reading has
 * two steps: ReadChange checks the member names and gathers typed values into a patch, and
 * ReadJson lays that patch over the policy it is called on. A bad member ends the reading before
 * there is a patch to apply, so a refused document changes nothing. A new setting needs its name
 * in WriteJson, in the list of known names and in the row of take calls.
 */
#include "internal/protect/policy.h"

#include <nlohmann/json.hpp>

#include "internal/base/format.h"

namespace orvane::protect {

Policy DefaultPolicy() { return Policy{}; }

void Policy::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Field("enabled", Enabled);
  w.Key("onBatterySeconds").Int(OnBatterySeconds);
  w.Field("onLowBattery", OnLowBattery);
  w.Key("graceSeconds").Int(GraceSeconds);
  w.Field("action", Action);
  w.Field("dryRun", DryRun);
  w.Field("outageNotice", OutageNotice);
  w.Key("noticeRepeatSeconds").Int(NoticeRepeatSeconds);
  w.Field("cutOutput", CutOutput);
  w.Key("cutDelayMinutes").Int(CutDelayMinutes);
  w.Key("restoreMinutes").Int(RestoreMinutes);
  w.End();
}

base::Result<base::Patch<Policy>> Policy::ReadChange(const nlohmann::json& v, base::Unknown unknown) {
  auto m = base::GroupMembers::Read(
      v,
      {"enabled", "onBatterySeconds", "onLowBattery", "graceSeconds", "action", "dryRun", "outageNotice",
       "noticeRepeatSeconds", "cutOutput", "cutDelayMinutes", "restoreMinutes"},
      unknown);
  if (!m) return base::Fail(base::Errorf("protect: %w", m.error()));
  base::Patch<Policy> p;
  auto take = [&](std::string_view name, auto field, auto read) { return p.Take(*m, "protect", name, field, read); };
  // The braced list is evaluated left to right before the loop starts, so all members are tried
  // first and then the earliest error in this order is returned.
  for (auto err :
       {take("enabled", &Policy::Enabled, base::AsBool),
        take("onBatterySeconds", &Policy::OnBatterySeconds, base::AsInt),
        take("onLowBattery", &Policy::OnLowBattery, base::AsBool),
        take("graceSeconds", &Policy::GraceSeconds, base::AsInt), take("action", &Policy::Action, base::AsString),
        take("dryRun", &Policy::DryRun, base::AsBool), take("outageNotice", &Policy::OutageNotice, base::AsBool),
        take("noticeRepeatSeconds", &Policy::NoticeRepeatSeconds, base::AsInt),
        take("cutOutput", &Policy::CutOutput, base::AsBool),
        take("cutDelayMinutes", &Policy::CutDelayMinutes, base::AsInt),
        take("restoreMinutes", &Policy::RestoreMinutes, base::AsInt)}) {
    if (err) return base::Fail(err);
  }
  return p;
}

base::Error Policy::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  return base::ApplyRead(ReadChange(v, unknown), *this);
}

}  // namespace orvane::protect
