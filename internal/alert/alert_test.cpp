/*
 * Plays scripted UPS readings through a real Watcher on a fake clock and compares the starts and
 * ends it reports with exact times and values, then checks the mains band's validation and JSON. A
 * script is a list of steps; Runner feeds them in order, advances its clock and flattens each
 * reported change into seconds since the start. The watcher and the clock keep their state between
 * Play calls on one Runner, while RunScripts gives each script a fresh one. Expected times follow
 * from the two-second reading step, so changing that step shifts nearly all the figures in the
 * tables.
 */
#include "internal/alert/alert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/group_reader_test.h"

namespace orvane::alert {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The +07:00 offset matters: the JSON check in KindOrderWithinOneReading expects times to be
// written with it.
const base::Time kT0 = *base::ParseRFC3339("2026-03-07T08:00:00+07:00");

// A reading on mains with everything normal.
megatec::Status Normal() {
  // Each value lies within its kind's limits and also clear of the release margin, so this reading
  // can both interrupt a bad stretch and count towards closing an episode. The helpers below
  // change one value of it, so that a script exercises one kind at a time.
  megatec::Status s;
  s.InputVoltage = 230;
  s.InputFaultVoltage = 230;
  s.OutputVoltage = 230;
  s.LoadPercent = 30;
  s.Frequency = 50;
  s.BatteryVoltage = 27;
  s.Temperature = 30;
  return s;
}
megatec::Status In(double v) {
  auto s = Normal();
  s.InputVoltage = v;
  return s;
}
megatec::Status Hz(double f) {
  auto s = Normal();
  s.Frequency = f;
  return s;
}
megatec::Status Load(int64_t pct) {
  auto s = Normal();
  s.LoadPercent = pct;
  return s;
}
megatec::Status Temp(double c) {
  auto s = Normal();
  s.Temperature = c;
  return s;
}
// Takes the reading by value, so the callback edits a copy and the caller's reading stays as it
// was.
megatec::Status With(megatec::Status s, const std::function<void(megatec::Status&)>& f) {
  f(s);
  return s;
}
megatec::Status Bypass() {
  return With(Normal(), [](auto& s) { s.Flags.BypassActive = true; });
}
megatec::Status OnBattery(megatec::Status s = Normal()) {
  s.Flags.UtilityFail = true;
  return s;
}
megatec::Status Blank() { return megatec::Status{}; }
megatec::Status Unreported(megatec::Fields f, megatec::Status s = Normal()) {
  // Marks the fields as not reported, and for voltage and load also zeroes the value. The zero
  // makes the scripts prove that the watcher goes by the mark and does not take the 0 for a real
  // measurement or a move.
  s.Unreported |= f;
  if (f.Has(megatec::FieldInputVoltage)) s.InputVoltage = 0;
  if (f.Has(megatec::FieldLoadPercent)) s.LoadPercent = 0;
  return s;
}

// One step of a script: readings every 2 s for a span (the last one exactly
// at its end), a pause without readings, or the link going down.
struct Step {
  enum Op { kFeed, kPause, kLost } op = kFeed;
  megatec::Status status{};
  int span = 0;  // seconds
};
Step Feed(megatec::Status s, int span = 0) { return {Step::kFeed, s, span}; }
Step Pause(int span) { return {Step::kPause, {}, span}; }
Step Lost() { return {Step::kLost, {}, 0}; }
// A number of separate single-reading AVR spells, a minute apart.
std::vector<Step> Spells(int n, const megatec::Status& bypass = Bypass()) {
  std::vector<Step> out;
  for (int i = 0; i < n; ++i) {
    // A span of 0 gives one reading and uses 2 s; the normal run of 58 s uses 60 s. Spell starts
    // are therefore 62 s apart, which is where the 9 * 62 for the tenth spell comes from.
    out.push_back(Feed(bypass));
    out.push_back(Feed(Normal(), 58));
  }
  return out;
}
std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A change as the tables write it: times in seconds after the script's start.
struct Seen {
  std::string kind;
  bool started = false;
  int64_t at = 0;
  double value = 0;
  int64_t lasted = 0;
  int64_t longest = 0;
  bool fixed = false;
  friend bool operator==(const Seen&, const Seen&) = default;
  // Lets a failed match print the changes in readable form instead of as raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.kind << (s.started ? " start" : " end") << " at " << s.at << " value " << s.value
              << " lasted " << s.lasted << " longest " << s.longest << (s.fixed ? " fixed" : "") << "}";
  }
};
Seen Start(std::string kind, int64_t at, double value, bool fixed = false, int64_t longest = 0) {
  return {std::move(kind), true, at, value, 0, longest, fixed};
}
Seen End(std::string kind, int64_t at, double value, int64_t lasted) {
  return {std::move(kind), false, at, value, lasted, 0, false};
}

// The default Gap of 0 stays in force unless a test sets it, so pauses are judged against 15 s.
struct Runner {
  Watcher w;
  base::FakeClock clock{kT0};
  std::vector<Seen> seen;

  void Play(const std::vector<Step>& steps) {
    for (const Step& st : steps) {
      if (st.op == Step::kPause) {
        // A pause adds to the 2 s already advanced after the last reading: Pause(18) leaves 20 s
        // between two readings, over the 15 s gap, and Pause(12) leaves 14 s, within it.
        clock.Advance(seconds(st.span));
        continue;
      }
      if (st.op == Step::kLost) {
        w.Lost();
        continue;
      }
      // The bound is inclusive, so a span of 60 gives 31 readings, at 0 to 60 s, and leaves the
      // clock at 62. Spans must be even for the last reading to fall exactly at the end.
      for (int t = 0; t <= st.span; t += 2) {
        for (const Change& c : w.Observe(clock.Now(), st.status)) {
          // The cast drops fractions of a second; nothing is lost here because the clock moves in
          // whole seconds.
          auto secs = [](base::Duration d) { return std::chrono::duration_cast<seconds>(d).count(); };
          seen.push_back({c.Kind, c.Started, secs(c.At.Sub(kT0)), c.Value, secs(c.Lasted), secs(c.Longest), c.Fixed});
        }
        clock.Advance(seconds(2));
      }
    }
  }
};

struct Script {
  const char* name;
  std::vector<Step> steps;
  std::vector<Seen> want;
};

void RunScripts(const std::vector<Script>& scripts, const std::function<void(Watcher&)>& setup = nullptr) {
  for (const Script& s : scripts) {
    Runner r;
    // Setup runs before the first reading, so the whole script is judged under the changed
    // settings.
    if (setup) setup(r.w);
    r.Play(s.steps);
    // Order and number must match too, so an unexpected extra start or end fails the script, and
    // an empty list means that nothing may be reported.
    EXPECT_THAT(r.seen, ::testing::ElementsAreArray(s.want)) << s.name;
  }
}

TEST(Watcher, MainsBand) {
  // Opening takes 60 s beyond the limit, closing 300 s at least 3 V inside it. In the peak script
  // 197 V opens at 60 and 190 V becomes the peak; 200 V from 66 to 366 is under 198 + 3 and does
  // not count. 201 V runs from 368, so the end comes at 668, having lasted 608 s. In the script
  // with the battery spell, the 240 s of good readings before it are discarded and the release
  // counts afresh from 316 to 616.
  RunScripts({
      {"197 V for 59 s opens nothing", {Feed(In(197), 58)}, {}},
      {"197 V for 60 s opens input_low", {Feed(In(197), 60)}, {Start("input_low", 60, 197)}},
      {"peak, no release inside the margin, release above it",
       {Feed(In(197), 60), Feed(In(190), 2), Feed(In(200), 300), Feed(In(201), 300)},
       {Start("input_low", 60, 197), End("input_low", 668, 190, 608)}},
      {"a pause over the gap restarts the hold",
       {Feed(In(197), 30), Pause(18), Feed(In(197), 58), Feed(In(197), 2)},
       {Start("input_low", 110, 197)}},
      {"a pause within the gap does not",
       {Feed(In(197), 30), Pause(12), Feed(In(197), 16)},
       {Start("input_low", 60, 197)}},
      {"a normal reading restarts the hold", {Feed(In(197), 50), Feed(In(230)), Feed(In(197), 58)}, {}},
      {"0.5 V and unreported input leave it alone",
       {Feed(In(0.5), 120), Feed(In(197), 60), Feed(In(0.5), 600), Feed(Unreported(megatec::FieldInputVoltage), 600)},
       {Start("input_low", 182, 197)}},
      {"input_high and its margin",
       {Feed(In(243), 60), Feed(In(240), 300), Feed(In(239), 300)},
       {Start("input_high", 60, 243), End("input_high", 664, 243, 604)}},
      {"the release counts only readings on mains",
       {Feed(In(190), 60), Feed(In(201), 240), Feed(OnBattery(In(0)), 10), Feed(In(201), 240), Feed(In(201), 60)},
       {Start("input_low", 60, 190), End("input_low", 616, 190, 556)}},
      {"on battery nothing opens", {Feed(OnBattery(In(150)), 600)}, {}},
  });
}

TEST(Watcher, OwnBand) {
  // The release margin moves with the band: with a low limit of 200 V, 202 V keeps the episode
  // open and 203 V closes it after 300 s. 244 V would be too high for the default 242 V but is
  // normal here.
  RunScripts({{"199 V below a band of 200..250",
               {Feed(In(199), 60), Feed(In(202), 300), Feed(In(203), 300)},
               {Start("input_low", 60, 199), End("input_low", 664, 199, 604)}},
              {"244 V within it", {Feed(In(244), 600)}, {}}},
             [](Watcher& w) {
               w.SetBand({200, 250});
             });
}

TEST(Watcher, Frequency) {
  // The release margin is 0.2 Hz on either side, so 49.2 and 50.8 Hz both count as good. The peak
  // is chosen by distance from 50 Hz: 51.5 is 1.5 away and 48.6 only 1.4, so the later 48.6 does
  // not replace it.
  RunScripts({
      {"48.9 Hz opens, 49.1 keeps it, 49.2 releases",
       {Feed(Hz(48.9), 60), Feed(Hz(49.1), 300), Feed(Hz(49.2), 300)},
       {Start("frequency", 60, 48.9), End("frequency", 664, 48.9, 604)}},
      {"the peak is the value farthest from 50 Hz",
       {Feed(Hz(48.9), 60), Feed(Hz(51.5), 2), Feed(Hz(48.6), 2), Feed(Hz(50.8), 300)},
       {Start("frequency", 60, 48.9), End("frequency", 370, 51.5, 310)}},
      {"above 51 Hz", {Feed(Hz(51.1), 60)}, {Start("frequency", 60, 51.1)}},
      {"49 and 51 Hz are within", {Feed(Hz(49), 120), Feed(Hz(51), 120)}, {}},
      {"below 1 Hz is no reading", {Feed(Hz(0.5), 120)}, {}},
  });
}

TEST(Watcher, AVR) {
  // This reading carries the bypass flag together with the shutdown flag. After it, plain bypass
  // readings stay ignored until one reading has both flags clear, which is why that script needs a
  // Normal step before its last spell counts.
  megatec::Status cut = With(Bypass(), [](auto& s) { s.Flags.ShutdownActive = true; });
  megatec::Status testing = With(Bypass(), [](auto& s) { s.Flags.TestInProgress = true; });
  megatec::Status off = With(Bypass(), [](auto& s) {
    s.OutputVoltage = 0;
    s.LoadPercent = 0;
  });
  // An episode opens at the tenth spell within 24 hours or when one spell reaches 900 s. Two
  // spells of 600 s split by a 20 s break satisfy neither. For the 24-hour window, nine spells
  // start at 0 to 496 s; after the 24-hour pause the next comes at 86958 s, more than 86400 s
  // after even the last of them, so it stands alone. With a 23-hour pause it comes at 83358 s and
  // is the tenth.
  RunScripts({
      {"ten single-reading spells", Spells(10), {Start("avr", 9 * 62, 10, false, 0)}},
      {"nine spells", Spells(9), {}},
      {"one spell of 15 minutes", {Feed(Bypass(), 900)}, {Start("avr", 900, 1, false, 900)}},
      {"one spell of 14 minutes", {Feed(Bypass(), 898)}, {}},
      {"a pause over the gap splits a spell", {Feed(Bypass(), 600), Pause(18), Feed(Bypass(), 600)}, {}},
      {"bypass readings 20 s apart are separate spells",
       [] {
         std::vector<Step> out;
         // Each round takes 2 + 18 = 20 s with no normal reading between, so it is the gap alone
         // that ends each spell, and the tenth starts at 180 s.
         for (int i = 0; i < 10; ++i) out.insert(out.end(), {Feed(Bypass()), Pause(18)});
         return out;
       }(),
       {Start("avr", 9 * 20, 10, false, 0)}},
      {"a spell of more than a day stays counted",
       {Feed(Bypass(), 24 * 3600 + 60)},
       {Start("avr", 900, 1, false, 900)}},
      {"spells on battery", Spells(10, OnBattery(Bypass())), {}},
      {"spells in a battery test", Spells(10, testing), {}},
      {"spells with the output off", Spells(10, off), {}},
      {"after a shutdown order, until both flags clear",
       {Feed(cut, 900), Feed(Bypass(), 900), Feed(Normal()), Feed(Bypass(), 900)},
       {Start("avr", 1806 + 900, 1, false, 900)}},
      {"spells older than 24 hours are forgotten", Then(Then(Spells(9), {Pause(24 * 3600)}), Spells(1)), {}},
      {"spells within 24 hours count",
       Then(Then(Spells(9), {Pause(23 * 3600)}), Spells(1)),
       {Start("avr", 9 * 62 + 23 * 3600, 10, false, 0)}},
  });
}

TEST(Watcher, AVREpisodeEnds) {
  Runner r;
  // Both calls continue on one clock: ten spells end at 620 s and the next two at 744 s, raising
  // the open episode's count without a second start.
  r.Play(Spells(10));
  r.Play(Spells(2));
  ASSERT_EQ(r.w.Open().size(), 1u);
  EXPECT_EQ(r.w.Open()[0].Value, 12);  // every spell while open raises it
  // Activity within the hour starts the hour again.
  r.Play({Feed(Normal(), 3000), Feed(Bypass()), Feed(Normal(), 3598)});
  EXPECT_EQ(r.w.Open().size(), 1u);
  r.Play({Feed(Normal(), 2)});
  ASSERT_EQ(r.seen.size(), 2u);
  // The quiet hour runs from the first normal reading after the last spell. Twelve spells take 744
  // s, the 3000 s feed takes 3002 and the thirteenth spell 2, so quiet begins at 3748 and the end
  // falls at 7348. The feed of 3598 s stops at 7346, one reading short.
  const int64_t opened = 9 * 62, end = 12 * 62 + 3002 + 2 + 3600;
  EXPECT_EQ(r.seen[1], End("avr", end, 13, end - opened));
  EXPECT_TRUE(r.w.Open().empty());
  // The spell list went with it: a new episode needs ten spells again.
  r.Play(Spells(9));
  EXPECT_EQ(r.seen.size(), 2u);
}

TEST(Watcher, OverloadAndTemperature) {
  // The leading reading at 50 % or 30 degrees makes the value move, so the ordinary hold applies:
  // 30 s for overload, 60 s for temperature. Without a move the value needs 600 s and then starts
  // at once, marked fixed, with no further hold. A lost link or a blank reading restarts those 600
  // s, and the fixed mark at 904 shows that the blank was not taken for a move. When 95 changes to
  // 96 at 302 s, the hold runs from that reading and ends at 332.
  RunScripts({
      {"a load that moved, 30 s at 90 %", {Feed(Load(50)), Feed(Load(90), 30)}, {Start("overload", 32, 90)}},
      {"a load that moved, 28 s at 90 %", {Feed(Load(50)), Feed(Load(90), 28)}, {}},
      {"89 % is no overload", {Feed(Load(50)), Feed(Load(89), 600)}, {}},
      {"released at 80 % with its peak",
       {Feed(Load(50)), Feed(Load(95), 30), Feed(Load(99), 2), Feed(Load(85), 300), Feed(Load(80), 300)},
       {Start("overload", 32, 95), End("overload", 640, 99, 608)}},
      {"a load that never moved waits 10 minutes, then starts at once",
       {Feed(Load(95), 598), Feed(Load(95), 2)},
       {Start("overload", 600, 95, true)}},
      {"after the link was lost it waits again",
       {Feed(Load(95), 300), Lost(), Feed(Load(95), 598), Feed(Load(95), 2)},
       {Start("overload", 902, 95, true)}},
      {"a blank reading restarts the steady timer",
       {Feed(Load(95), 300), Feed(Blank()), Feed(Load(95), 598), Feed(Load(95), 2)},
       {Start("overload", 904, 95, true)}},
      {"an unreported load restarts it",
       {Feed(Load(95), 300), Feed(Unreported(megatec::FieldLoadPercent)), Feed(Load(95), 600)},
       {Start("overload", 904, 95, true)}},
      {"a move after a while arms it normally",
       {Feed(Load(95), 300), Feed(Load(96), 30)},
       {Start("overload", 332, 96)}},
      {"temperature that moved",
       {Feed(Temp(30)), Feed(Temp(45), 60), Feed(Temp(43), 300), Feed(Temp(42), 300)},
       {Start("temperature", 62, 45), End("temperature", 666, 45, 604)}},
      {"temperature that never moved", {Feed(Temp(50), 600)}, {Start("temperature", 600, 50, true)}},
  });
}

TEST(Watcher, KindOrderWithinOneReading) {
  megatec::Status bad = Normal();
  bad.InputVoltage = 190;
  bad.Frequency = 48;
  bad.LoadPercent = 95;
  bad.Temperature = 50;
  Runner r;
  // The normal reading first makes load and temperature move; without it both would wait 10
  // minutes. Bad readings start at 2 s, so overload opens at 32 and the three kinds with a 60 s
  // hold at 62.
  r.Play({Feed(Normal()), Feed(bad, 60)});
  EXPECT_THAT(r.seen, ::testing::ElementsAre(Start("overload", 32, 95), Start("input_low", 62, 190),
                                             Start("frequency", 62, 48), Start("temperature", 62, 50)));
  std::vector<std::string> kinds;
  for (const auto& o : r.w.Open()) kinds.push_back(o.Kind);
  // Open lists by kind, not by opening time: overload opened first yet comes third.
  EXPECT_THAT(kinds, ::testing::ElementsAre("input_low", "frequency", "overload", "temperature"));
  EXPECT_EQ(r.w.Open()[0].Since, kT0.Add(seconds(62)));
  // Lost keeps open episodes with their peaks.
  r.w.Lost();
  EXPECT_EQ(r.w.Open().size(), 4u);
  base::JsonWriter w;
  r.w.Open()[0].WriteJson(w);
  EXPECT_EQ(w.Text(), R"({"kind":"input_low","since":"2026-03-07T08:01:02+07:00","value":190})");
}

TEST(Watcher, GapSetting) {
  // With a gap of 30 s a pause of 20 s keeps the hold going.
  Runner r;
  r.w.Gap = seconds(30);
  // The readings at 30 and 50 s are 20 s apart, which the default gap would treat as a break; here
  // the hold that began at 0 completes at 60.
  r.Play({Feed(In(197), 30), Pause(18), Feed(In(197), 10)});
  EXPECT_THAT(r.seen, ::testing::ElementsAre(Start("input_low", 60, 197)));
}

TEST(Settings, Problem) {
  // NaN must be reported as outside the bounds, although comparing it with a bound is false either
  // way.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Settings s;
    // Limits are checked one by one before their distance, so 0/0 gives "inputLow" and not "band".
    // The distance is signed: 242/198 is in bounds but reversed, and fails as less than 10 apart,
    // while 290/300 is exactly 10 and passes.
    std::string problem;
  } cases[] = {
      {{198, 242}, ""},          {{235, 242}, "band"}, {{70, 242}, "inputLow"}, {{198, 320}, "inputHigh"},
      {{80, 300}, ""},           {{290, 300}, ""},     {{291, 300}, "band"},    {{nan, 242}, "inputLow"},
      {{198, nan}, "inputHigh"}, {{0, 0}, "inputLow"}, {{242, 198}, "band"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.Problem(), c.problem) << c.s.InputLow << "/" << c.s.InputHigh;
    // A NaN never equals itself, but each NaN case has a problem and so is compared with the
    // default band.
    Settings want = c.problem.empty() ? c.s : Settings{198, 242};
    EXPECT_EQ(c.s.Sanitized(), want) << c.s.InputLow << "/" << c.s.InputHigh;
  }
}

TEST(Settings, BandAndJson) {
  Watcher w;
  EXPECT_EQ(w.Band(), (Settings{198, 242}));
  w.SetBand({200, 250});
  EXPECT_EQ(w.Band(), (Settings{200, 250}));

  Settings s{198, 242};
  // A returned error converts to true, so false here means success. One call covers a name matched
  // ignoring case, a null that leaves its limit alone and an unknown member skipped.
  ASSERT_FALSE(
      s.ReadJson(nlohmann::json::parse(R"({"INPUTLOW":200,"inputHigh":null,"x":true})"), base::Unknown::Ignore));
  EXPECT_EQ(s, (Settings{200, 242}));
  EXPECT_TRUE(s.ReadJson(nlohmann::json::parse(R"({"inputHigh":"250"})")));
  EXPECT_EQ(s, (Settings{200, 242}));
  base::JsonWriter j;
  Settings{198, 242.5}.WriteJson(j);
  EXPECT_EQ(j.Text(), R"({"inputLow":198,"inputHigh":242.5})");
}

// The band's own reader, as a settings change (Refuse) and the settings file
// (Ignore) use it; the band's check (Problem) refuses what it read past the
// bounds.
TEST(Settings, Reader) {
  const auto refuse = base::Unknown::Refuse;
  const auto ignore = base::Unknown::Ignore;
  const Settings start{198, 242};
  // The fourth row is accepted although both limits are out of bounds, because reading checks
  // types and names, not ranges. The row with a bool after a good member expects the starting
  // band, not 190: a refused change must not be applied in part.
  const base::testing::ReaderCase<Settings> cases[] = {
      {"empty object keeps the band", "{}", refuse, true, start},
      {"the lower end of the bounds", R"({"inputLow":80})", refuse, true, {80, 242}},
      {"the upper end of the bounds", R"({"inputHigh":300})", refuse, true, {198, 300}},
      {"past the bounds, read as they are", R"({"inputLow":79.9,"inputHigh":300.1})", refuse, true, {79.9, 300.1}},
      {"whole numbers for the limits", R"({"inputLow":190,"inputHigh":250})", refuse, true, {190, 250}},
      {"a text for a limit", R"({"inputLow":"190"})", ignore, false, start},
      {"a bool after a good member", R"({"inputLow":190,"inputHigh":true})", refuse, false, start},
      {"an unknown member refused", R"({"inputLow":190,"band":10})", refuse, false, start},
      {"an unknown member skipped", R"({"inputLow":190,"band":10})", ignore, true, {190, 242}},
      {"not an object", "[198,242]", ignore, false, start},
  };
  base::testing::CheckReader<Settings>(start, cases, "alerts: ");
}

}  // namespace
}  // namespace orvane::alert
