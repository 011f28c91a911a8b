#include "internal/transport/sim.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/megatec/megatec.h"

namespace orvane::transport {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const base::Time kStart = base::Time::FromUnix(1700000000);

std::string status(Sim& sim) { return sim.Query(3, 102).value(); }

// One point of a timeline: at this time since the start, do something, then
// the status reply must be want (when given).
struct Point {
  base::Duration at;
  std::function<void(Sim&)> action;
  std::string want;
};

void runTimeline(const std::string& name, Sim& sim, base::FakeClock& clock, const std::vector<Point>& points) {
  for (const auto& p : points) {
    clock.Set(kStart.Add(p.at));
    if (p.action) p.action(sim);
    if (!p.want.empty()) {
      EXPECT_EQ(status(sim), p.want) << name << " at " << base::FormatDuration(p.at);
    }
  }
}

void order(Sim& sim, uint8_t index, int64_t length) { EXPECT_EQ(sim.Query(index, length).value(), "UPS No Ack"); }

TEST(Sim, FixedReplies) {
  base::FakeClock clock(kStart);
  Sim online({}, clock);
  EXPECT_EQ(status(online), "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r");
  EXPECT_EQ(online.Query(13, 102).value(), "#220.0 005 036.0 50.0\r");
  EXPECT_EQ(online.Query(12, 102).value(), "#ORVANE          SIMULATOR  V0.1      \r");
  EXPECT_TRUE(online.Close().ok());
  EXPECT_EQ(status(online), "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r") << "serves again after Close";

  auto info = megatec::ParseInfo(online.Query(12, 102).value());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, (megatec::Info{"ORVANE", "SIMULATOR", "V0.1"}));
  auto rating = megatec::ParseRating(online.Query(13, 102).value());
  ASSERT_TRUE(rating.has_value());
  EXPECT_EQ(*rating, (megatec::Rating{220, 5, 36, 50}));

  Sim kl({}, clock);
  kl.Model = "KL650";
  EXPECT_EQ(kl.Query(13, 102).value(), "#   .   .  12.00   . \r");
  auto kl_rating = megatec::ParseRating(kl.Query(13, 102).value());
  ASSERT_TRUE(kl_rating.has_value());
  EXPECT_EQ(*kl_rating, (megatec::Rating{0, 0, 12, 0}));
}

TEST(Sim, LineInteractiveJitterOnMainsOnly) {
  base::FakeClock clock(kStart);
  Sim kl({}, clock);
  kl.Model = "KL650";
  EXPECT_EQ(status(kl), "(220.0 000.0 000.0 025 50.0 12.9 27.0 00001001\r");
  EXPECT_EQ(status(kl), "(220.0 000.0 000.0 025 50.0 14.2 27.0 00001001\r");
  // The rest of the table in turn, then it wraps.
  for (const char* want : {"16.3", "13.4", "15.3", "12.2", "16.5", "13.8", "12.9"}) {
    EXPECT_EQ(status(kl), std::string("(220.0 000.0 000.0 025 50.0 ") + want + " 27.0 00001001\r");
  }
  kl.SetMains(false);
  EXPECT_EQ(status(kl), "(000.0 220.0 220.0 025 50.0 12.2 27.0 10001001\r");
  EXPECT_EQ(status(kl), "(000.0 220.0 220.0 025 50.0 12.2 27.0 10001001\r");
  // Charging, the reading follows the charge without wandering.
  clock.Advance(minutes(1));
  kl.SetMains(true);
  EXPECT_EQ(status(kl), "(220.0 000.0 000.0 025 50.0 13.0 27.0 00001001\r");
  EXPECT_EQ(status(kl), "(220.0 000.0 000.0 025 50.0 13.0 27.0 00001001\r");
}

// A full battery lasts Runtime (10 minutes) at the load; the unit calls it
// low at 1.8 V a cell under that load, with about a quarter of its charge
// left; on mains it charges from empty in half an hour.
TEST(Sim, OutageDischargesAndRestoreCharges) {
  base::FakeClock clock(kStart);
  Sim sim({}, clock);
  runTimeline("outage", sim, clock,
              {
                  {{}, [](Sim& s) { s.SetMains(false); }, "(000.0 220.0 220.0 025 50.0 2.04 27.0 10000001\r"},
                  {minutes(6), nullptr, "(000.0 220.0 220.0 025 50.0 1.84 27.0 10000001\r"},
                  {seconds(440), nullptr, "(000.0 220.0 220.0 025 50.0 1.80 27.0 10000001\r"},
                  {seconds(442), nullptr, "(000.0 220.0 220.0 025 50.0 1.79 27.0 11000001\r"},
                  {minutes(10), nullptr, "(000.0 220.0 220.0 025 50.0 1.71 27.0 11000001\r"},
                  {minutes(12), nullptr, "(000.0 220.0 220.0 025 50.0 1.71 27.0 11000001\r"},
                  {minutes(12), [](Sim& s) { s.SetMains(true); }, "(220.0 000.0 220.0 025 50.0 1.80 27.0 00000001\r"},
                  {minutes(16), nullptr, "(220.0 000.0 220.0 025 50.0 1.86 27.0 00000001\r"},
                  {minutes(43), nullptr, "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r"},
                  {minutes(60), nullptr, "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r"},
              });
}

// A charger like a real unit's: the float voltage as soon as mains is back,
// whatever the outage left; the battery on it drains from that charge.
TEST(Sim, FloatAtOnceHidesTheChargeOnMains) {
  base::FakeClock clock(kStart);
  Sim sim({}, clock);
  sim.FloatAtOnce = true;
  runTimeline("float at once", sim, clock,
              {
                  {{}, [](Sim& s) { s.SetMains(false); }, "(000.0 220.0 220.0 025 50.0 2.04 27.0 10000001\r"},
                  {seconds(442), nullptr, "(000.0 220.0 220.0 025 50.0 1.79 27.0 11000001\r"},
                  {seconds(442), [](Sim& s) { s.SetMains(true); }, "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r"},
                  {seconds(444), [](Sim& s) { s.SetMains(false); }, "(000.0 220.0 220.0 025 50.0 1.79 27.0 11000001\r"},
              });
}

TEST(Sim, ScriptedSteps) {
  base::FakeClock clock(kStart);
  Sim sim({{seconds(30), false}, {seconds(90), true}}, clock);
  runTimeline("script", sim, clock,
              {
                  {seconds(29), nullptr, "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r"},
                  {seconds(30), nullptr, "(000.0 220.0 220.0 025 50.0 2.04 27.0 10000001\r"},
                  // The change applies before the time since the last request
                  // counts: charging (a minute of draining would read 2.16).
                  {seconds(90), nullptr, "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r"},
              });
  // Steps apply in the order given: a later step listed first holds back the
  // earlier ones.
  Sim held({{seconds(60), false}, {seconds(30), true}}, clock);
  clock.Set(kStart.Add(seconds(45)));
  EXPECT_EQ(status(held), "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r");
}

TEST(Sim, BatteryTests) {
  struct Case {
    std::string name;
    std::vector<Point> points;
  };
  auto testBits = [](Sim& s) {
    auto st = megatec::ParseStatus(status(s));
    return st ? st->Flags.TestInProgress : false;
  };
  std::vector<Case> cases = {
      {"10 s on mains",
       {
           {{}, [](Sim& s) { order(s, 4, 102); }, "(220.0 000.0 220.0 025 50.0 2.20 27.0 00000101\r"},
           {seconds(4), nullptr, "(220.0 000.0 220.0 025 50.0 2.04 27.0 00000101\r"},  // discharging meanwhile
           {seconds(10), nullptr, "(220.0 000.0 220.0 025 50.0 2.05 27.0 00000001\r"},
       }},
      {"mains failure ends a test",
       {
           {{}, [](Sim& s) { order(s, 4, 102); }, ""},
           {seconds(2), [](Sim& s) { s.SetMains(false); }, "(000.0 220.0 220.0 025 50.0 1.97 27.0 10000001\r"},
       }},
      {"cancel",
       {
           {{}, [](Sim& s) { order(s, 6, 116); }, ""},
           {seconds(1), [](Sim& s) { order(s, 11, 102); }, "(220.0 000.0 220.0 025 50.0 2.16 27.0 00000001\r"},
       }},
      {"until low",
       {
           {{}, [](Sim& s) { order(s, 5, 102); }, "(220.0 000.0 220.0 025 50.0 2.20 27.0 00000101\r"},
           {minutes(6), nullptr, "(220.0 000.0 220.0 025 50.0 1.96 27.0 00000101\r"},
           {minutes(8), nullptr, "(220.0 000.0 220.0 025 50.0 1.91 27.0 00000001\r"},  // held at low, then over
           {minutes(9), nullptr, "(220.0 000.0 220.0 025 50.0 1.92 27.0 00000001\r"},
       }},
  };
  for (const auto& c : cases) {
    base::FakeClock clock(kStart);
    Sim sim({}, clock);
    sim.Runtime = c.name == "10 s on mains" || c.name == "mains failure ends a test" || c.name == "cancel"
                      ? seconds(10)
                      : minutes(10);
    runTimeline(c.name, sim, clock, c.points);
  }

  // A test of n minutes from the BCD of the request length.
  struct Minutes {
    int64_t length;
    base::Duration runs;
  };
  for (auto m : std::vector<Minutes>{{116, minutes(10)}, {101, minutes(1)}, {253, minutes(99)}}) {
    base::FakeClock clock(kStart);
    Sim sim({}, clock);
    order(sim, 6, m.length);
    clock.Set(kStart.Add(m.runs - seconds(1)));
    EXPECT_TRUE(testBits(sim)) << m.length;
    clock.Set(kStart.Add(m.runs));
    EXPECT_FALSE(testBits(sim)) << m.length;
  }
}

TEST(Sim, OutputCut) {
  struct Case {
    std::string name;
    std::vector<Point> points;
  };
  auto cut = [](uint8_t index, int64_t length) { return [=](Sim& s) { order(s, index, length); }; };
  const std::string on = "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r";
  const std::string counting = "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000011\r";
  const std::string off = "(220.0 000.0 000.0 000 50.0 2.25 27.0 00100001\r";
  std::vector<Case> cases = {
      {"shutdown after 1 minute, back 10 s later",
       {
           {{}, cut(104, 102), counting},
           {seconds(59), nullptr, counting},
           {seconds(60), nullptr, off},
           {seconds(69), nullptr, off},
           {seconds(70), nullptr, on},
           {minutes(5), nullptr, on},
       }},
      {"shutdown without mains waits for mains",
       {
           {{},
            [](Sim& s) {
              s.SetMains(false);
              order(s, 104, 102);
            },
            "(000.0 220.0 220.0 025 50.0 2.04 27.0 10000011\r"},
           {seconds(59), nullptr, "(000.0 220.0 220.0 025 50.0 2.01 27.0 10000011\r"},
           // Without a load the battery rests: the same charge reads higher.
           {seconds(60), nullptr, "(000.0 220.0 000.0 000 50.0 2.04 27.0 10100001\r"},
           {seconds(120), nullptr, "(000.0 220.0 000.0 000 50.0 2.04 27.0 10100001\r"},  // off: no discharge
           {seconds(120), [](Sim& s) { s.SetMains(true); }, "(220.0 000.0 220.0 025 50.0 2.17 27.0 00000001\r"},
       }},
      {"cut after 2 minutes, restored 5 minutes later",
       {
           {{}, cut(112, 9), counting},
           {seconds(119), nullptr, counting},
           {seconds(120), nullptr, off},
           {seconds(419), nullptr, off},
           {seconds(420), nullptr, on},
       }},
      {"a new cut replaces the one before",
       {
           {{}, cut(104, 102), counting},
           {seconds(30), cut(120, 102), counting},  // 2 minutes from now
           {seconds(60), nullptr, counting},
           {seconds(150), nullptr, off},
       }},
  };
  for (const auto& c : cases) {
    base::FakeClock clock(kStart);
    Sim sim({}, clock);
    runTimeline(c.name, sim, clock, c.points);
  }
}

TEST(Sim, OtherIndexesChangeNothing) {
  for (int index : {0, 1, 2, 8, 9, 10, 14, 50, 95, 99, 101, 111, 255}) {
    base::FakeClock clock(kStart);
    Sim sim({}, clock);
    std::string before = status(sim);
    order(sim, static_cast<uint8_t>(index), 102);
    EXPECT_EQ(status(sim), before) << index;
    clock.Advance(minutes(20));
    EXPECT_EQ(status(sim), before) << index << ": no cut later either";
  }
}

TEST(Sim, BeeperAndInput) {
  base::FakeClock clock(kStart);
  Sim sim({}, clock);
  order(sim, 7, 102);
  EXPECT_EQ(status(sim), "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000000\r");
  order(sim, 7, 102);
  EXPECT_EQ(status(sim), "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r");

  sim.SetInput(230);
  EXPECT_EQ(status(sim), "(230.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r");
  sim.SetMains(false);
  EXPECT_EQ(status(sim), "(000.0 220.0 220.0 025 50.0 2.04 27.0 10000001\r");
  sim.SetMains(true);
  sim.SetInput(0);
  EXPECT_EQ(status(sim), "(220.0 000.0 220.0 025 50.0 2.25 27.0 00000001\r");

  // A heavier load sags the voltage on battery more.
  sim.Load = 80;
  EXPECT_EQ(status(sim), "(220.0 000.0 220.0 080 50.0 2.25 27.0 00000001\r");
  sim.SetMains(false);
  EXPECT_EQ(status(sim), "(000.0 220.0 220.0 080 50.0 1.96 27.0 10000001\r");
}

// The wall clock set forward or back, a little or a lot, on mains, during
// the scripted outage or while the output is cut: every reply is the one the
// simulator gives without the step, for it counts elapsed time.
TEST(Sim, WallClockStepsChangeNoReply) {
  using std::chrono::hours;
  struct Case {
    const char* name;
    base::Duration at;  // since the start, before the reply then
    base::Duration step;
  };
  const Case cases[] = {
      {"back 40 s on mains", seconds(30), seconds(-40)},
      {"back 3 h on mains", seconds(30), hours(-3)},
      {"forward 2 h in the outage", minutes(2), hours(2)},
      {"back 2 h in the outage", minutes(3), hours(-2)},
      {"forward 90 days while the output is cut", minutes(12), hours(24 * 90)},
  };
  auto run = [](const Case* c) {
    base::FakeClock clock(kStart);
    Sim sim({{minutes(1), false}, {minutes(10), true}}, clock);
    std::vector<std::string> replies;
    for (base::Duration t = seconds(0); t <= minutes(20); t += seconds(10)) {
      if (c && c->at == t) clock.StepWall(c->step);
      if (t == minutes(11)) order(sim, 104, 102);  // the output off in 1 min, on 10 s later
      replies.push_back(status(sim));
      clock.Advance(seconds(10));
    }
    return replies;
  };
  const std::vector<std::string> want = run(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(&c), want);
  }
}

TEST(Sim, EveryReplyParses) {
  // Whatever state the model is in, its status frames are ones the parser reads.
  base::FakeClock clock(kStart);
  for (const char* model : {"", "KL650"}) {
    Sim sim({{minutes(1), false}, {minutes(20), true}}, clock);
    sim.Model = model;
    order(sim, 5, 102);
    order(sim, 104, 102);
    for (int i = 0; i < 60; ++i) {
      clock.Advance(seconds(30));
      auto s = megatec::ParseStatus(status(sim));
      ASSERT_TRUE(s.has_value()) << model << " " << i << ": " << s.error().Text();
      EXPECT_FALSE(s->Blank());
    }
    clock.Set(kStart);
  }
}

TEST(Sim, NewSimDefaults) {
  auto sim = NewSim({});
  EXPECT_EQ(sim->Runtime, minutes(10));
  EXPECT_EQ(sim->Load, 25);
  EXPECT_EQ(sim->Model, "");
  auto s = megatec::ParseStatus(sim->Query(3, 102).value());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->BatteryVoltage, 2.25);
}

}  // namespace
}  // namespace orvane::transport
