// Schedules from outside (settings file, dashboard): reading never crashes,
// what was read writes back the same, cleaning always gives a valid
// schedule, and the questions stay within their answers' bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/json_read.h"
#include "internal/schedule/schedule.h"

using namespace orvane;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto v = base::ParseFirstValue(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  schedule::Schedule s;
  if (s.ReadJson(*v, base::Unknown::Ignore)) return 0;

  base::JsonWriter w;
  s.WriteJson(w);
  schedule::Schedule back;
  Check(back.ReadJson(nlohmann::json::parse(w.Text())).ok());
  Check(back == s);

  schedule::Schedule clean = s.Sanitized();
  Check(clean.Problem().empty());
  Check(clean.Sanitized() == clean);
  Check(s.Trimmed().Trimmed() == s.Trimmed());
  if (s.Problem().empty()) Check(s.Trimmed().Problem().empty());

  const base::Zone& zone = base::UTCZone();
  const base::Time now = base::Time::FromUnix(1777593600);  // 2026-05-01T00:00:00Z
  for (const auto& sched : {s, clean}) {
    if (auto next = sched.Next(now, zone)) Check(next->At.After(now));
    const base::Time to = now.Add(std::chrono::hours(24));
    for (const auto& e : sched.Due(now.Add(std::chrono::hours(24) - std::chrono::minutes(5)), to, zone)) {
      Check(e.At.After(to.Add(-std::chrono::minutes(2))) && !e.At.After(to));
      if (auto on = sched.Restore(e, e.At, zone)) Check(on->After(e.At));
    }
  }
  return 0;
}
