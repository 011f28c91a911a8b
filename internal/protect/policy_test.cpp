/*
 * Checks the JSON form of the policy and of the protection state against exact texts, so the order
 * of members counts as well as their values. The policy tests cover the defaults, a table of
 * accepted and refused documents, and a round trip. The protection test feeds an engine with
 * observations, takes a Protection from it at several moments and compares what WriteJson gives.
 */
#include "internal/protect/policy.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "internal/base/json_read.h"
#include "internal/protect/protection.h"

namespace orvane::protect {
namespace {

std::string Json(const Policy& p) {
  base::JsonWriter w;
  p.WriteJson(w);
  return w.Text();
}

TEST(Policy, DefaultsInFileOrder) {
  EXPECT_EQ(Json(DefaultPolicy()),
            R"({"enabled":true,"onBatterySeconds":300,"onLowBattery":true,"graceSeconds":60,"action":"shutdown",)"
            R"("dryRun":false,"outageNotice":true,"noticeRepeatSeconds":0,"cutOutput":false,"cutDelayMinutes":2,)"
            R"("restoreMinutes":1})");
}

TEST(Policy, ReadJson) {
  struct Case {
    const char* name;
    const char* json;
    base::Unknown unknown;
    bool ok;
    // Edits a default policy into the expected one. Refused cases pass a function that does
    // nothing, so they expect the defaults.
    std::function<void(Policy&)> want;  // over the defaults
  };
  const auto refuse = base::Unknown::Refuse;
  const auto ignore = base::Unknown::Ignore;
  // The two int64 cases sit on either side of the limit: 9223372036854775808 is one more than the
  // largest int64 and is refused, while the same digits with a minus sign are exactly INT64_MIN
  // and are accepted.
  const std::vector<Case> cases = {
      {"empty object keeps everything", "{}", refuse, true, [](Policy&) {}},
      {"some members over the current values", R"({"graceSeconds":30,"action":"hibernate"})", refuse, true,
       [](Policy& p) {
         p.GraceSeconds = 30;
         p.Action = kHibernate;
       }},
      {"null counts as absent", R"({"enabled":null,"graceSeconds":null})", refuse, true, [](Policy&) {}},
      {"names ignoring letter case", R"({"GRACESECONDS":5,"DryRun":true})", refuse, true,
       [](Policy& p) {
         p.GraceSeconds = 5;
         p.DryRun = true;
       }},
      {"an exact name wins over a case-blind one", R"({"graceseconds":5,"graceSeconds":7})", refuse, true,
       [](Policy& p) { p.GraceSeconds = 7; }},
      {"values out of bounds are read as they are", R"({"onBatterySeconds":-1,"action":"Shutdown"})", refuse, true,
       [](Policy& p) {
         p.OnBatterySeconds = -1;
         p.Action = "Shutdown";
       }},
      {"unknown member refused", R"({"graceSeconds":5,"pinHash":"x"})", refuse, false, [](Policy&) {}},
      {"unknown member ignored in the settings file", R"({"graceSeconds":5,"later":{"a":1}})", ignore, true,
       [](Policy& p) { p.GraceSeconds = 5; }},
      {"a string for a number", R"({"graceSeconds":"60"})", ignore, false, [](Policy&) {}},
      {"a fraction for an integer", R"({"graceSeconds":2.5})", refuse, false, [](Policy&) {}},
      {"2.0 for an integer", R"({"graceSeconds":2.0})", refuse, false, [](Policy&) {}},
      {"beyond int64", R"({"onBatterySeconds":9223372036854775808})", refuse, false, [](Policy&) {}},
      {"int64 bounds are in range", R"({"onBatterySeconds":-9223372036854775808})", refuse, true,
       [](Policy& p) { p.OnBatterySeconds = INT64_MIN; }},
      {"a number for a bool", R"({"enabled":1})", refuse, false, [](Policy&) {}},
      {"a bool for the action", R"({"action":true})", refuse, false, [](Policy&) {}},
      {"not an object", R"([1,2])", ignore, false, [](Policy&) {}},
      {"one bad member leaves the policy as it was", R"({"graceSeconds":5,"restoreMinutes":"x"})", refuse, false,
       [](Policy&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Policy p = DefaultPolicy();
    auto err = p.ReadJson(nlohmann::json::parse(c.json), c.unknown);
    EXPECT_EQ(err.ok(), c.ok) << err.Text();
    if (!c.ok) {
      EXPECT_TRUE(err.Text().starts_with("protect: ")) << err.Text();
    }
    // Compared for refused documents too. In the last case graceSeconds 5 is good and
    // restoreMinutes is bad, and the policy must still show 60.
    Policy want = DefaultPolicy();
    c.want(want);
    EXPECT_EQ(Json(p), Json(want));
  }
}

TEST(Policy, RoundTrip) {
  // Each member gets a value other than its default. As back starts from the defaults, a member
  // lost in writing or reading makes the final comparison fail.
  Policy p;
  p.Enabled = false;
  p.OnBatterySeconds = 172800;
  p.OnLowBattery = false;
  p.GraceSeconds = 0;
  p.Action = kNone;
  p.DryRun = true;
  p.OutageNotice = false;
  p.NoticeRepeatSeconds = 3600;
  p.CutOutput = true;
  p.CutDelayMinutes = 10;
  p.RestoreMinutes = 9999;
  Policy back = DefaultPolicy();
  ASSERT_TRUE(back.ReadJson(nlohmann::json::parse(Json(p))).ok());
  EXPECT_EQ(back, p);
}

TEST(Protection, Json) {
  // An engine without observations has no reason, postponement or times, so the text ends after
  // the phase.
  Engine e(DefaultPolicy());
  Protection idle = Protection::Of(e);
  base::JsonWriter w;
  idle.WriteJson(w);
  EXPECT_EQ(w.Text(), R"({"policy":)" + Json(DefaultPolicy()) + R"(,"phase":"idle"})");

  // In a countdown with the link down, during an outage whose start is in
  // the agent's local zone.
  Policy p = DefaultPolicy();
  // With the on-battery timer off, the outage by itself starts no countdown and the phase stays
  // on_battery.
  p.OnBatterySeconds = 0;
  Engine g(p);
  // 1767225600 is midnight UTC on 2026-01-01. The half second and the seven-hour offset must both
  // survive into the text as 07:00:00.5+07:00.
  const base::Time start = base::Time::FromUnix(1767225600, 500000000, 7 * 3600);
  Observation o;
  o.Now = start;
  o.LinkUp = true;
  o.OnBattery = true;
  g.Observe(o);
  // The link drops at 07:00:01.5, and the expected linkLostDeadline of 07:03:01.5 lies 180 seconds
  // after that.
  o.Now = start.Add(std::chrono::seconds(1));
  o.LinkUp = false;
  o.Stale = true;
  g.Observe(o);
  base::JsonWriter w2;
  Protection::Of(g).WriteJson(w2);
  EXPECT_EQ(w2.Text(), R"({"policy":)" + Json(p) +
                           R"(,"phase":"on_battery","outageSince":"2026-01-01T07:00:00.5+07:00",)"
                           R"("linkLostDeadline":"2026-01-01T07:03:01.5+07:00"})");
  // This is 120 seconds after the link dropped and 60 seconds, the policy's GraceSeconds, before
  // the deadline shown above. After Postpone the text names the postponement and no longer has a
  // deadline.
  o.Now = start.Add(std::chrono::seconds(121));
  g.Observe(o);
  g.Postpone();
  base::JsonWriter w3;
  Protection::Of(g).WriteJson(w3);
  EXPECT_EQ(w3.Text(), R"({"policy":)" + Json(p) +
                           R"(,"phase":"on_battery","postponed":"timer","outageSince":"2026-01-01T07:00:00.5+07:00"})");

  // Filled in by hand to reach the reason and deadline members without driving an engine there.
  // The time has no offset given and is expected with a Z.
  Protection shown = Protection::Of(Engine(DefaultPolicy()));
  shown.Phase = kGrace;
  shown.Reason = kManual;
  shown.Deadline = base::Time::FromUnix(1767225660);
  base::JsonWriter w4;
  shown.WriteJson(w4);
  EXPECT_EQ(w4.Text(), R"({"policy":)" + Json(DefaultPolicy()) +
                           R"(,"phase":"grace","reason":"manual","deadline":"2026-01-01T00:01:00Z"})");
}

}  // namespace
}  // namespace orvane::protect
