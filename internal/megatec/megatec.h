// The Megatec vocabulary of the UPS: the parsed Q1 status, F rating and I
// information frames, their parsers, and the encoders that turn a numbered
// order into the string-descriptor index and request length it travels as.
// Pure computation: no I/O, no clock, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace orvane::megatec {

// Every parse error wraps this value, so a caller can tell an answer it
// cannot read from a failed exchange: "megatec: malformed frame".
extern const base::Error ErrMalformed;

// A set of Q1 numeric fields; bit i is the i-th numeric field of the frame.
class Fields {
 public:
  constexpr Fields() = default;
  constexpr explicit Fields(uint8_t bits) : bits_(bits) {}

  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool Empty() const { return bits_ == 0; }
  // True when every field of f is in the set.
  constexpr bool Has(Fields f) const { return (bits_ & f.bits_) == f.bits_; }
  // True when at least one field of f is in the set.
  constexpr bool Any(Fields f) const { return (bits_ & f.bits_) != 0; }
  constexpr Fields operator|(Fields o) const { return Fields(static_cast<uint8_t>(bits_ | o.bits_)); }
  constexpr Fields operator&(Fields o) const { return Fields(static_cast<uint8_t>(bits_ & o.bits_)); }
  constexpr Fields& operator|=(Fields o) {
    bits_ = static_cast<uint8_t>(bits_ | o.bits_);
    return *this;
  }
  friend constexpr bool operator==(Fields, Fields) = default;

  // The names of the set bits in bit order ("inputVoltage", ...).
  std::vector<std::string_view> Names() const;

  // JSON: an array of the names of the set bits, in bit order.
  void WriteJson(base::JsonWriter& w) const;
  std::string MarshalJSON() const;
  // The value must be an array of strings, else an error and the set stays
  // as it was; otherwise the set becomes the known names in it (unknown
  // names are ignored).
  base::Error ReadJson(const nlohmann::json& v);
  base::Error UnmarshalJSON(std::string_view json);

 private:
  uint8_t bits_ = 0;
};

inline constexpr Fields FieldInputVoltage{1};
inline constexpr Fields FieldInputFaultVoltage{2};
inline constexpr Fields FieldOutputVoltage{4};
inline constexpr Fields FieldLoadPercent{8};
inline constexpr Fields FieldFrequency{16};
inline constexpr Fields FieldBatteryVoltage{32};
inline constexpr Fields FieldTemperature{64};

// The JSON name of Q1 numeric field bit (0..6); empty for any other bit.
std::string_view FieldName(int bit);

// The eighth Q1 field, in the order the frame carries the bits (b7..b0).
struct Flags {
  bool UtilityFail = false;
  bool BatteryLow = false;
  bool BypassActive = false;
  bool UPSFailed = false;
  bool StandbyType = false;
  bool TestInProgress = false;
  bool ShutdownActive = false;
  bool BeeperOn = false;

  bool Any() const;
  // {"utilityFail":..,...,"beeperOn":..}
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Flags&, const Flags&) = default;
};

// One Q1 reading. An unreported field holds 0 and has its bit in Unreported.
struct Status {
  double InputVoltage = 0;
  double InputFaultVoltage = 0;
  double OutputVoltage = 0;
  int64_t LoadPercent = 0;  // truncated toward zero
  double Frequency = 0;
  double BatteryVoltage = 0;  // as the UPS reports it: per cell, block or bank
  double Temperature = 0;
  megatec::Flags Flags;
  Fields Unreported;

  // An empty reading, as UPS interfaces answer while they warm up.
  bool Blank() const;
  // True when none of fields is unreported.
  bool Reported(Fields fields) const { return !Unreported.Any(fields); }

  // Members in declaration order; "unreported" left out when empty.
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Status&, const Status&) = default;
};

// The F reply; an unreported field holds 0.
struct Rating {
  double Voltage = 0;
  double Current = 0;
  double BatteryVoltage = 0;
  double Frequency = 0;

  // True when Voltage and BatteryVoltage are both 0.
  bool Blank() const { return Voltage == 0 && BatteryVoltage == 0; }
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Rating&, const Rating&) = default;
};

// The I reply, texts trimmed of surrounding white space.
struct Info {
  std::string Company;
  std::string Model;
  std::string Version;

  // True when all three texts are empty.
  bool Empty() const { return Company.empty() && Model.empty() && Version.empty(); }
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Info&, const Info&) = default;
};

// Parsers of the UPS's replies. Errors wrap ErrMalformed. A field that is a
// number no figure can hold (an infinity, NaN, beyond a double, or a load
// beyond a 64-bit integer) counts as unreported, in Status.Unreported and in
// a Rating as 0, and the rest of the reply is used; every other number is
// taken as the UPS gives it, negative or large.
base::Result<Status> ParseStatus(std::string_view reply);
base::Result<Rating> ParseRating(std::string_view reply);
base::Result<Info> ParseInfo(std::string_view reply);

// One exchange with the UPS: a string-descriptor index and a request length.
struct Request {
  uint8_t Index = 0;
  int64_t Length = 0;
  friend constexpr bool operator==(const Request&, const Request&) = default;
};

inline constexpr int64_t kRequestLength = 102;
inline constexpr uint8_t kStatusIndex = 3;
inline constexpr uint8_t kTest10sIndex = 4;
inline constexpr uint8_t kTestLowIndex = 5;
inline constexpr uint8_t kTestMinutesIndex = 6;
inline constexpr uint8_t kBeeperIndex = 7;
inline constexpr uint8_t kCancelTestIndex = 11;
inline constexpr uint8_t kInfoIndex = 12;
inline constexpr uint8_t kRatingIndex = 13;

inline constexpr Request StatusRequest{kStatusIndex, kRequestLength};          // Q1
inline constexpr Request RatingRequest{kRatingIndex, kRequestLength};          // F
inline constexpr Request InfoRequest{kInfoIndex, kRequestLength};              // I
inline constexpr Request BeeperToggleRequest{kBeeperIndex, kRequestLength};    // Q
inline constexpr Request Test10sRequest{kTest10sIndex, kRequestLength};        // T
inline constexpr Request CancelTestRequest{kCancelTestIndex, kRequestLength};  // CT

// Order encoders; out-of-range numbers are refused (plain errors, not
// ErrMalformed) and nothing is to be sent.
// A battery test of n minutes (within bounds::kTestMinutes, bounds.h).
base::Result<Request> TestMinutes(int64_t minutes);
// Output cut after delay minutes (1..10), without restore.
base::Result<Request> Shutdown(int64_t delay);
// Output cut after delay minutes (1..10), restored restore minutes (within
// bounds::kRestoreMinutes) later.
base::Result<Request> ShutdownRestore(int64_t delay, int64_t restore);

}  // namespace orvane::megatec
