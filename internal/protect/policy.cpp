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

namespace {

base::Error ReadBool(const base::GroupMembers& m, std::string_view name, bool& into) {
  const base::Json* v = m.Get(name);
  if (v == nullptr) return {};
  auto b = base::AsBool(*v);
  if (!b) return base::Errorf("protect: %s: %w", name, b.error());
  into = *b;
  return {};
}

base::Error ReadInt(const base::GroupMembers& m, std::string_view name, int64_t& into) {
  const base::Json* v = m.Get(name);
  if (v == nullptr) return {};
  auto i = base::AsInt(*v);
  if (!i) return base::Errorf("protect: %s: %w", name, i.error());
  into = *i;
  return {};
}

}  // namespace

base::Error Policy::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  auto m = base::GroupMembers::Read(
      v,
      {"enabled", "onBatterySeconds", "onLowBattery", "graceSeconds", "action", "dryRun", "outageNotice",
       "noticeRepeatSeconds", "cutOutput", "cutDelayMinutes", "restoreMinutes"},
      unknown);
  if (!m) return base::Errorf("protect: %w", m.error());
  Policy p = *this;
  if (auto err = ReadBool(*m, "enabled", p.Enabled)) return err;
  if (auto err = ReadInt(*m, "onBatterySeconds", p.OnBatterySeconds)) return err;
  if (auto err = ReadBool(*m, "onLowBattery", p.OnLowBattery)) return err;
  if (auto err = ReadInt(*m, "graceSeconds", p.GraceSeconds)) return err;
  if (const base::Json* a = m->Get("action")) {
    auto s = base::AsString(*a);
    if (!s) return base::Errorf("protect: action: %w", s.error());
    p.Action = *s;
  }
  if (auto err = ReadBool(*m, "dryRun", p.DryRun)) return err;
  if (auto err = ReadBool(*m, "outageNotice", p.OutageNotice)) return err;
  if (auto err = ReadInt(*m, "noticeRepeatSeconds", p.NoticeRepeatSeconds)) return err;
  if (auto err = ReadBool(*m, "cutOutput", p.CutOutput)) return err;
  if (auto err = ReadInt(*m, "cutDelayMinutes", p.CutDelayMinutes)) return err;
  if (auto err = ReadInt(*m, "restoreMinutes", p.RestoreMinutes)) return err;
  *this = p;
  return {};
}

}  // namespace orvane::protect
