// The alert watcher looks at every fresh reading of the UPS and opens and
// closes alert episodes: mains voltage too low or too high, mains frequency
// out of range, the UPS correcting the mains (AVR) too often or too long,
// overload and temperature. An episode opens only after its condition has
// held for a while and closes only after the reading has been clearly back to
// normal for a while, so a value hovering at a limit gives one alert.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/json_members.h"
#include "internal/base/patch.h"
#include "internal/base/time.h"
#include "internal/megatec/megatec.h"

namespace orvane::alert {

// The `alerts` member of the settings file: the band of normal mains volts.
struct Settings {
  double InputLow = 0;
  double InputHigh = 0;

  // "inputLow" or "inputHigh" when that limit is outside its bounds (bounds.def), else
  // "band" when the two are less than 10 V apart, else empty.
  std::string Problem() const;
  // Itself when Problem is empty, else the shipped 198/242 V.
  Settings Sanitized() const;

  void WriteJson(base::JsonWriter& w) const;  // {"inputLow":..,"inputHigh":..}
  // The members present, as a change to apply over a band: absent or null
  // members change nothing, names match exactly or else ignoring case; a
  // value that is no number is an error, and so is, with Unknown::Refuse, a
  // member the band does not have.
  static base::Result<base::Patch<Settings>> ReadChange(const nlohmann::json& v,
                                                        base::Unknown unknown = base::Unknown::Refuse);
  // ReadChange applied over the current values; a refused change is the
  // error and changes nothing.
  base::Error ReadJson(const nlohmann::json& v, base::Unknown unknown = base::Unknown::Refuse);
  friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr double kDefaultLow = 198;
inline constexpr double kDefaultHigh = 242;

// The kinds, always handled in this order.
inline constexpr std::string_view KindInputLow = "input_low";
inline constexpr std::string_view KindInputHigh = "input_high";
inline constexpr std::string_view KindFrequency = "frequency";
inline constexpr std::string_view KindAVR = "avr";
inline constexpr std::string_view KindOverload = "overload";
inline constexpr std::string_view KindTemperature = "temperature";
inline constexpr std::array<std::string_view, 6> kKinds = {KindInputLow, KindInputHigh, KindFrequency,
                                                           KindAVR,      KindOverload,  KindTemperature};

// The fixed limits an alert starts beyond.
inline constexpr double kFrequencyLow = 49;     // Hz; an alert below it
inline constexpr double kFrequencyHigh = 51;    // Hz; an alert above it
inline constexpr double kOverloadPercent = 90;  // load percent; an alert from it on
inline constexpr double kTemperatureHigh = 45;  // degrees; an alert from it on

// The limits a kind's alert crossed, as its notice states them; 0 where a
// kind has none on that side.
struct Limits {
  double Low = 0;
  double High = 0;
  friend bool operator==(const Limits&, const Limits&) = default;
};

// An episode open now.
struct Open {
  std::string Kind{};
  base::Time Since{};
  double Value = 0;  // the worst value so far; for avr the number of spells

  void WriteJson(base::JsonWriter& w) const;  // {"kind":..,"since":..,"value":..}
  friend bool operator==(const Open&, const Open&) = default;
};

// One start or end reported by Observe.
struct Change {
  std::string Kind{};
  bool Started = false;
  base::Time At{};  // the reading's time
  // At a start the reading's value, at an end the worst value of the
  // episode; for avr the number of spells.
  double Value = 0;
  base::Duration Longest{0};  // avr starts only: the longest spell
  base::Duration Lasted{0};   // ends only: from the opening to this reading
  bool Fixed = false;         // overload and temperature starts only: the value never moved since connecting
  friend bool operator==(const Change&, const Change&) = default;
};

// The zero Watcher is ready for use. One caller at a time.
class Watcher {
 public:
  // The longest pause between readings that still counts as continuous;
  // 0 or less means 15 s.
  base::Duration Gap{0};

  // The starts and ends this fresh reading causes, at most one per kind, in
  // kind order.
  std::vector<Change> Observe(const base::Time& now, const megatec::Status& s);
  // The link to the UPS is down.
  void Lost();
  // Replaces the band; open episodes stay as they are.
  void SetBand(const Settings& band) { band_ = band; }
  // The band, or 198/242 V while it was never set.
  Settings Band() const;
  // The limits of a kind's alert: the band's for the mains voltage, the
  // fixed ones for the others, none for avr.
  alert::Limits Limits(std::string_view kind) const;
  // Every open episode, in kind order.
  std::vector<alert::Open> Open() const;

 private:
  // How long a condition has held without a break (a reading without it,
  // or a pause over the gap).
  struct Stretch {
    bool set = false;
    base::Time since{};
    base::Time last{};
    base::Duration Step(const base::Time& now, bool cond, base::Duration gap);
    void Clear() { *this = Stretch{}; }
  };
  struct Episode {
    bool open = false;
    base::Time since{};
    double peak = 0;
    Stretch enter{};  // the bad condition, while closed
    Stretch leave{};  // the good condition, while open
  };
  // A value that has never moved since connecting must stay at or above its
  // threshold for 10 minutes before it may alert.
  struct Arming {
    double first = 0;
    bool seen = false;
    bool changed = false;
    Stretch steady{};
    struct Result {
      bool armed = false;
      bool fixed = false;
    };
    Result See(const base::Time& now, bool high, base::Duration gap, double value);
  };
  struct Spell {
    base::Time start{};
    base::Duration length{0};
  };
  enum class Worse { kLower, kHigher, kFarther };

  base::Duration GapOr15s() const;
  Episode& Ep(std::string_view kind);
  void Follow(const base::Time& now, std::string_view kind, bool bad, bool good, base::Duration hold, double value,
              Worse worse);
  void AVR(const base::Time& now, const megatec::Status& s);

  Settings band_{};
  std::map<std::string, Episode, std::less<>> eps_;
  Arming load_{};
  Arming heat_{};
  std::vector<Change> out_;
  std::vector<Spell> spells_;  // of the last 24 hours
  bool in_spell_ = false;
  Stretch cur_{};
  int64_t counted_ = 0;   // spells counted for the open avr episode
  bool cutting_ = false;  // the UPS was ordered to shut its output down
};

}  // namespace orvane::alert
