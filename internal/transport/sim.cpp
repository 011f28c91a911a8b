#include "internal/transport/sim.h"

#include <algorithm>
#include <cmath>

#include "internal/base/format.h"
#include "internal/battery/voltage.h"
#include "internal/megatec/megatec.h"

namespace orvane::transport {

namespace {
constexpr std::string_view kLineInteractive = "KL650";
constexpr double kJitter[8] = {-0.6, 0.7, 2.8, -0.1, 1.8, -1.3, 3.0, 0.3};
constexpr const char* kNoAck = "UPS No Ack";
constexpr double kFloatCell = 2.25;      // a full battery on mains, kept charged
constexpr double kLowCell = 1.8;         // the cell voltage under load the unit calls low
constexpr double kChargeSeconds = 1800;  // empty to full on mains

// v in steps of step, rounded down or up: a figure read on battery never
// shows more charge than there is, one read on mains never less, so the
// charge shown cannot jump up when mains fails or down when it returns.
double toward(double v, double step, bool up) {
  const double n = v / step;
  return (up ? std::ceil(n - 1e-9) : std::floor(n + 1e-9)) * step;
}

double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }
const char* bit(bool b) { return b ? "1" : "0"; }
}  // namespace

Sim::Sim(std::vector<Step> steps, const base::Clock& clock)
    : clock_(&clock), start_(clock.Now()), last_(start_), steps_(std::move(steps)) {}

std::shared_ptr<Sim> NewSim(std::vector<Step> steps, const base::Clock& clock) {
  return std::make_shared<Sim>(std::move(steps), clock);
}

base::Error Sim::Close() { return {}; }

void Sim::SetMains(bool present) {
  base::MutexLock lock(mu_);
  advance(clock_->Now());
  setMains(present);
}

void Sim::SetInput(double volts) {
  base::MutexLock lock(mu_);
  input_ = volts;
}

void Sim::setMains(bool present) {
  mains_ = present;
  if (!present) {
    test_end_ = base::Time();
    test_to_low_ = false;
  }
}

bool Sim::testing(base::Time now) const { return test_to_low_ || now.Before(test_end_); }

void Sim::startTest(base::Time end) {
  test_end_ = end;
  test_to_low_ = false;
}

void Sim::advance(base::Time now) {
  // Steps take effect in the order given: only the first remaining is due.
  while (next_step_ < steps_.size() && now.Sub(start_) >= steps_[next_step_].At) {
    setMains(steps_[next_step_].MainsOK);
    ++next_step_;
  }
  if (!cut_.IsZero()) {
    if (!output_off_ && !now.Before(cut_)) output_off_ = true;
    // Without mains the output stays off until mains returns.
    if (output_off_ && mains_ && !now.Before(cut_.Add(off_))) {
      output_off_ = false;
      cut_ = base::Time();
    }
  }
  double dt = seconds(now.Sub(last_));
  last_ = now;
  if (!(dt > 0)) return;
  if (mains_ && !testing(now)) {
    charge_ = std::min(1.0, charge_ + dt / kChargeSeconds);
  } else if (!output_off_) {
    // A test until low stops there; draining never adds charge.
    double floor = mains_ && test_to_low_ ? std::min(lowCharge(), charge_) : 0;
    charge_ = std::max(floor, charge_ - dt / seconds(Runtime));
  }
  if (test_to_low_ && charge_ <= lowCharge()) test_to_low_ = false;
}

// The charge at which the cell voltage under Load is the low mark.
double Sim::lowCharge() const {
  const double empty = battery::CellVolts(true, Load, 0), full = battery::CellVolts(true, Load, 1);
  return (kLowCell - empty) / (full - empty) + 1e-9;
}

// The cell voltage at which the battery model reads the charge as the
// status will make it read: by the loaded line while mains is absent, else
// by the charging line; a full battery idle on mains floats above it.
double Sim::cell(bool test) const {
  const int64_t load = output_off_ ? 0 : Load;
  if (!mains_) return battery::CellVolts(true, load, charge_);
  if (!test && (charge_ >= 1 || FloatAtOnce)) return kFloatCell;
  return battery::CellVolts(false, load, charge_);
}

std::string Sim::status() {
  base::Time now = last_;
  bool kl = Model == kLineInteractive;
  bool test = testing(now);
  double input = mains_ ? (input_ > 0 ? input_ : 220) : 0;
  double fault = mains_ ? 0 : 220;
  double output = output_off_ || (kl && mains_ && !test) ? 0 : 220;
  int64_t load = output_off_ ? 0 : Load;
  std::string batt;
  if (kl) {
    double v = toward(6 * cell(test), 0.1, mains_);
    // The charger floating a full battery makes the reading wander; while
    // it charges, the reading follows the charge.
    if (mains_ && !test && charge_ >= 1) {
      v += kJitter[jitter_];
      jitter_ = (jitter_ + 1) % 8;
    }
    batt = base::Format("%04.1f", v);
  } else {
    batt = base::Format("%04.2f", toward(cell(test), 0.01, mains_));
  }
  std::string bits = std::string(bit(!mains_)) + bit(!mains_ && charge_ <= lowCharge()) + bit(output_off_) + "0" +
                     bit(kl) + bit(test) + bit(!cut_.IsZero() && !output_off_) + bit(beeper_);
  return base::Format("(%05.1f %05.1f %05.1f %03d %04.1f %s %04.1f %s\r", input, fault, output, load, 50.0, batt, 27.0,
                      bits);
}

void Sim::order(base::Time now, uint8_t index, int64_t length) {
  int64_t delay = index / 16 - 5;
  if (delay <= 0) return;
  int low = index & 15;
  if (low == 8) {
    off_ = std::chrono::seconds(10);
  } else if (low <= 2) {
    off_ = std::chrono::minutes(low * 4000 + length - 4);
  } else {
    return;
  }
  cut_ = now.Add(std::chrono::minutes(delay));
}

base::Result<std::string> Sim::Query(uint8_t index, int64_t length) {
  base::MutexLock lock(mu_);
  base::Time now = clock_->Now();
  advance(now);
  // A descriptor request's length is 16 bits; larger values cannot arrive
  // from a real link and would overflow the time arithmetic.
  length = std::clamp<int64_t>(length, 0, 65535);
  switch (index) {
    case megatec::kStatusIndex:
      return status();
    case megatec::kRatingIndex:
      return std::string(Model == kLineInteractive ? "#   .   .  12.00   . \r" : "#220.0 005 036.0 50.0\r");
    case megatec::kInfoIndex:
      return base::Format("#%-15s %-10s %-10s\r", "ORVANE", "SIMULATOR", "V0.1");
    case megatec::kBeeperIndex:
      beeper_ = !beeper_;
      break;
    case megatec::kTest10sIndex:
      startTest(now.Add(std::chrono::seconds(10)));
      break;
    case megatec::kTestMinutesIndex: {
      int64_t bcd = length - 100;
      startTest(now.Add(std::chrono::minutes(bcd / 16 * 10 + bcd % 16)));
      break;
    }
    case megatec::kTestLowIndex:
      test_end_ = base::Time();
      test_to_low_ = true;
      break;
    case megatec::kCancelTestIndex:
      test_end_ = base::Time();
      test_to_low_ = false;
      break;
    default:
      order(now, index, length);
      break;
  }
  return std::string(kNoAck);
}

}  // namespace orvane::transport
