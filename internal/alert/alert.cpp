/*
 * Turns UPS readings into the starts and ends of alert episodes for mains voltage, frequency,
 * voltage correction, load and temperature. Observe takes each reading and passes the threshold
 * kinds through Follow, which opens an episode once the bad state has held and closes it after
 * five good minutes; AVR counts spells of the bypass flag instead. Both add to out_, which Observe
 * empties before a reading's work and hands over at its end. Lost drops the running timers but
 * leaves open episodes open.
 */
#include "internal/alert/alert.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/alert/bounds.h"
#include "internal/base/format.h"
#include "internal/base/json_read.h"

namespace orvane::alert {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr base::Duration kRelease = minutes(5);  // good for this long closes an episode
constexpr base::Duration kAVRRelease = hours(1);
constexpr base::Duration kSpellWindow = hours(24);
constexpr base::Duration kLongSpell = minutes(15);
constexpr size_t kManySpells = 10;
constexpr base::Duration kSteadyHold = minutes(10);

}  // namespace

// Gives the first fault found, or an empty string for none. The least width of 10 keeps the
// release points apart: limits L and L + 10 release at L + 3 and L + 7.
std::string Settings::Problem() const {
  if (!bounds::kInputLow.Allows(InputLow)) return std::string(bounds::kInputLow.Member());
  if (!bounds::kInputHigh.Allows(InputHigh)) return std::string(bounds::kInputHigh.Member());
  if (InputHigh - InputLow < 10) return "band";
  return "";
}

// One bad limit resets both, since the two are judged as a pair.
Settings Settings::Sanitized() const { return Problem().empty() ? *this : Settings{kDefaultLow, kDefaultHigh}; }

void Settings::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("inputLow", InputLow).Field("inputHigh", InputHigh).End();
}

base::Result<base::Patch<Settings>> Settings::ReadChange(const nlohmann::json& v, base::Unknown unknown) {
  if (!v.is_object()) return base::Fail(base::Error::New("alerts: settings must be a JSON object"));
  auto m = base::GroupMembers::Read(v, {"inputLow", "inputHigh"}, unknown);
  if (!m) return base::Fail(base::Errorf("alerts: %w", m.error()));
  base::Patch<Settings> p;
  // Both members are read before either error is looked at; with two errors the one for inputLow
  // is returned.
  for (auto err : {p.Take(*m, "alerts", "inputLow", &Settings::InputLow, base::AsNumber),
                   p.Take(*m, "alerts", "inputHigh", &Settings::InputHigh, base::AsNumber)}) {
    if (err) return base::Fail(err);
  }
  return p;
}

base::Error Settings::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  return base::ApplyRead(ReadChange(v, unknown), *this);
}

void Open::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("kind", Kind).Field("since", Since.RFC3339()).Field("value", Value).End();
}

// Gives how long cond has held without a break. A false reading or a silence longer than gap
// starts the count again, so unwatched time is not credited: with a gap of 15 s, true readings at
// 0, 10, 20 and 40 s give 0, 10, 20 and 0.
base::Duration Watcher::Stretch::Step(const base::Time& now, bool cond, base::Duration gap) {
  if (!cond) {
    Clear();
    return base::Duration(0);
  }
  if (!set || now.Sub(last) > gap) {
    set = true;
    since = now;
  }
  last = now;
  return now.Sub(since);
}

// Tells a moving sensor from one stuck at a value. One reading that differs from the first arms it
// for good, until the Arming is replaced; a value that never moved arms only after ten minutes
// high, and is then marked fixed.
Watcher::Arming::Result Watcher::Arming::See(const base::Time& now, bool high, base::Duration gap, double value) {
  if (!seen) {
    first = value;
    seen = true;
  } else if (!(value == first)) {
    changed = true;
  }
  if (changed) return {true, false};
  if (steady.Step(now, high, gap) >= kSteadyHold) return {true, true};
  return {};
}

base::Duration Watcher::GapOr15s() const { return Gap.count() > 0 ? Gap : base::Duration(seconds(15)); }

Watcher::Episode& Watcher::Ep(std::string_view kind) {
  auto it = eps_.find(kind);
  if (it == eps_.end()) it = eps_.emplace(std::string(kind), Episode{}).first;
  return it->second;
}

// Both limits at 0 count as unset; a single 0 is used as it stands.
Settings Watcher::Band() const {
  if (band_.InputLow == 0 && band_.InputHigh == 0) return {kDefaultLow, kDefaultHigh};
  return band_;
}

Limits Watcher::Limits(std::string_view kind) const {
  if (kind == KindInputLow || kind == KindInputHigh) {
    const Settings band = Band();
    return {.Low = band.InputLow, .High = band.InputHigh};
  }
  if (kind == KindFrequency) return {.Low = kFrequencyLow, .High = kFrequencyHigh};
  if (kind == KindOverload) return {.High = kOverloadPercent};
  if (kind == KindTemperature) return {.High = kTemperatureHigh};
  return {};
}

// bad and good are separate tests, so a value between them neither opens nor closes. With the low
// limit at L, a reading of L + 1 keeps an open episode open and restarts its five minutes.
void Watcher::Follow(const base::Time& now, std::string_view kind, bool bad, bool good, base::Duration hold,
                     double value, Worse worse) {
  Episode& ep = Ep(kind);
  if (ep.open) {
    // For kFarther the distance from 50 decides: 49.0 replaces a peak of 50.8, being 1.0 away and
    // not 0.8.
    bool is_worse = worse == Worse::kLower    ? value < ep.peak
                    : worse == Worse::kHigher ? value > ep.peak
                                              : std::abs(value - 50) > std::abs(ep.peak - 50);
    if (is_worse) ep.peak = value;
    if (ep.leave.Step(now, good, GapOr15s()) >= kRelease) {
      out_.push_back(Change{
          .Kind = std::string(kind), .Started = false, .At = now, .Value = ep.peak, .Lasted = now.Sub(ep.since)});
      ep = Episode{};
    }
    return;
  }
  base::Duration held = ep.enter.Step(now, bad, GapOr15s());
  // held alone is not enough: hold can be 0, and Step gives 0 for a reading that is not bad.
  if (bad && held >= hold) {
    // since is the moment the hold was met, not the first bad reading, so Lasted leaves the hold
    // out.
    ep = Episode{.open = true, .since = now, .peak = value};
    out_.push_back(Change{.Kind = std::string(kind), .Started = true, .At = now, .Value = value});
  }
}

void Watcher::AVR(const base::Time& now, const megatec::Status& s) {
  const megatec::Flags& f = s.Flags;
  // Once a shutdown was seen, a bypass flag that outlasts it is not taken for a spell; only a
  // reading with neither flag ends this state.
  if (f.ShutdownActive) {
    cutting_ = true;
  } else if (!f.BypassActive) {
    cutting_ = false;
  }
  Episode& ep = Ep(KindAVR);
  bool output_off =
      s.Reported(megatec::FieldOutputVoltage | megatec::FieldLoadPercent) && s.OutputVoltage == 0 && s.LoadPercent == 0;
  if (f.UtilityFail || f.TestInProgress || cutting_ || output_off) {
    // The UPS is not correcting the mains here: nothing counts.
    in_spell_ = false;
    cur_.Clear();
    ep.leave.Clear();
    return;
  }
  // The running spell is kept whatever its age, because its length is written through back()
  // below.
  while (!spells_.empty() && now.Sub(spells_.front().start) > kSpellWindow && !(in_spell_ && spells_.size() == 1)) {
    spells_.erase(spells_.begin());
  }
  if (!f.BypassActive) {
    in_spell_ = false;
    cur_.Clear();
    if (ep.open && ep.leave.Step(now, true, GapOr15s()) >= kAVRRelease) {
      out_.push_back(Change{.Kind = std::string(KindAVR),
                            .Started = false,
                            .At = now,
                            .Value = static_cast<double>(counted_),
                            .Lasted = now.Sub(ep.since)});
      ep = Episode{};
      spells_.clear();
      counted_ = 0;
    }
    return;
  }
  ep.leave.Clear();
  // Uses the same gap as Step, which restarts at 0 beyond it; without a new entry here, the
  // earlier spell's length would be overwritten.
  if (!in_spell_ || now.Sub(cur_.last) > GapOr15s()) {
    spells_.push_back(Spell{now, base::Duration(0)});
    in_spell_ = true;
    // Counted apart from spells_, so that spells leaving the 24 hour window do not lower an open
    // episode's count.
    if (ep.open) ++counted_;
  }
  spells_.back().length = cur_.Step(now, true, GapOr15s());
  if (ep.open) {
    ep.peak = static_cast<double>(counted_);
    return;
  }
  base::Duration longest{0};
  for (const Spell& sp : spells_) longest = std::max(longest, sp.length);
  // One spell of 15 minutes is enough, or ten of any length: ten short ones open the episode at
  // the first reading of the tenth.
  if (longest >= kLongSpell || spells_.size() >= kManySpells) {
    counted_ = static_cast<int64_t>(spells_.size());
    ep = Episode{.open = true, .since = now, .peak = static_cast<double>(counted_)};
    out_.push_back(Change{.Kind = std::string(KindAVR),
                          .Started = true,
                          .At = now,
                          .Value = static_cast<double>(counted_),
                          .Longest = longest});
  }
}

std::vector<Change> Watcher::Observe(const base::Time& now, const megatec::Status& s) {
  if (s.Blank()) {
    // A blank reading breaks the ten steady minutes of load and temperature, but touches no
    // episode; those timers restart only if the silence outgrows the gap.
    load_.steady.Clear();
    heat_.steady.Clear();
    return {};
  }
  out_.clear();
  const Settings band = Band();
  if (s.Flags.UtilityFail) {
    // On battery the mains readings say nothing; open episodes release only
    // on readings with mains power.
    for (std::string_view kind : {KindInputLow, KindInputHigh, KindFrequency}) {
      Episode& ep = Ep(kind);
      ep.enter.Clear();
      ep.leave.Clear();
    }
  } else {
    double v = s.InputVoltage;
    // Below 1 V neither voltage kind is followed, so such a reading is no low input and steps no
    // timer.
    if (s.Reported(megatec::FieldInputVoltage) && v >= 1) {
      Follow(now, KindInputLow, v < band.InputLow, v >= band.InputLow + 3, seconds(60), v, Worse::kLower);
      Follow(now, KindInputHigh, v > band.InputHigh, v <= band.InputHigh - 3, seconds(60), v, Worse::kHigher);
    }
    double hz = s.Frequency;
    if (s.Reported(megatec::FieldFrequency) && hz >= 1) {
      Follow(now, KindFrequency, hz < kFrequencyLow || hz > kFrequencyHigh, hz >= 49.2 && hz <= 50.8, seconds(60), hz,
             Worse::kFarther);
    }
  }
  AVR(now, s);

  struct Watched {
    std::string_view kind;
    megatec::Fields field;
    // A reference, so that See changes the watcher's own state and not a copy.
    Arming& arming;
    double value, alert, normal;
    base::Duration hold;
  };
  for (const Watched& w :
       {Watched{KindOverload, megatec::FieldLoadPercent, load_, static_cast<double>(s.LoadPercent), kOverloadPercent,
                80, seconds(30)},
        Watched{KindTemperature, megatec::FieldTemperature, heat_, s.Temperature, kTemperatureHigh, 42, seconds(60)}}) {
    if (!s.Reported(w.field)) {
      w.arming.steady.Clear();
      continue;
    }
    Arming::Result a = w.arming.See(now, w.value >= w.alert, GapOr15s(), w.value);
    // An unarmed high value opens nothing. A fixed one has already been high for ten minutes, so
    // it needs no further hold.
    Follow(now, w.kind, w.value >= w.alert && a.armed, w.value <= w.normal, a.fixed ? base::Duration(0) : w.hold,
           w.value, Worse::kHigher);
    // Follow may have added nothing, and back() may then belong to another kind.
    if (a.fixed && !out_.empty() && out_.back().Kind == w.kind && out_.back().Started) out_.back().Fixed = true;
  }
  std::vector<Change> result;
  result.swap(out_);
  return result;
}

// Arming starts over, so the first value after the loss is the new one to compare with. Open
// episodes keep their start and peak, and a bypass still active afterwards counts as a new spell.
void Watcher::Lost() {
  load_ = Arming{};
  heat_ = Arming{};
  for (auto& [kind, ep] : eps_) {
    ep.enter.Clear();
    ep.leave.Clear();
  }
  in_spell_ = false;
  cur_.Clear();
}

std::vector<Open> Watcher::Open() const {
  std::vector<alert::Open> out;
  // The order is that of kKinds, not of opening.
  for (std::string_view kind : kKinds) {
    auto it = eps_.find(kind);
    if (it != eps_.end() && it->second.open)
      out.push_back(alert::Open{std::string(kind), it->second.since, it->second.peak});
  }
  return out;
}

}  // namespace orvane::alert
