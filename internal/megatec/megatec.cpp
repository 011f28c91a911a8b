/*
 * Turns the text replies of a UPS into Status, Rating and Info values, and numbered orders into
 * the index and length of a request. The parsers strip the line end with clean, check the lead
 * character, then split at white space or, for Info, cut at fixed columns. Number fields go
 * through unreported and parseNumber, so one blank or uncarried figure does not cost the rest of
 * the reply: Status notes it in Unreported, Rating leaves it 0. The encoders check ranges before
 * they pack numbers into the bits of a request.
 */
#include "internal/megatec/megatec.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/megatec/bounds.h"

namespace orvane::megatec {

using base::Errorf;
using base::Fail;

const base::Error ErrMalformed = base::Error::New("megatec: malformed frame");

namespace {

// The position is both the bit number in Fields and the place in the Q1 frame, so the order must
// match the Field constants in the header.
constexpr std::string_view kFieldNames[7] = {"inputVoltage", "inputFaultVoltage", "outputVoltage", "loadPercent",
                                             "frequency",    "batteryVoltage",    "temperature"};

// Replies end in any mix of carriage returns, line feeds and NUL bytes.
std::string_view clean(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// A field made only of "." and "-" is one the UPS left blank ("---.-").
bool unreported(std::string_view f) { return !f.empty() && f.find_first_not_of(".-") == std::string_view::npos; }

// The length of the white-space character at s[i] (Unicode white space as
// UTF-8), or 0 when there is none.
size_t spaceAt(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  // Gives 0 past the end, so a sequence cut short matches nothing and the tests below need no
  // length checks.
  auto byte = [&](size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && byte(1) == 0x80) {
    unsigned b = byte(2);
    if ((b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Runs of white space give no empty fields. The results are views into s and last only as long as
// its buffer.
std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t n = spaceAt(s, i);
    if (n > 0) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string_view trimSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = spaceAt(s, i);
    if (n == 0) break;
    i += n;
  }
  s.remove_prefix(i);
  // Trailing white space: walk forward remembering where the last run began.
  size_t end = s.size(), j = 0, run = std::string_view::npos;
  while (j < s.size()) {
    size_t n = spaceAt(s, j);
    if (n > 0) {
      if (run == std::string_view::npos) run = j;
      j += n;
    } else {
      run = std::string_view::npos;
      ++j;
    }
  }
  // For "AB C  " run is 2 at the first gap, is cleared by the C and is 4 at the end, so the first
  // 4 bytes stay.
  if (run != std::string_view::npos) end = run;
  return s.substr(0, end);
}

// A field's number: a decimal floating-point number with an optional sign,
// the whole text (hex forms are not Megatec). Infinities, NaN and numbers
// beyond a double's range are numbers too, but none can be carried as a
// figure: they come back as kUncarried.
enum class Number { kOk, kNotANumber, kUncarried };

// Writes out only for kOk. ParseRating relies on this: a figure that cannot be carried leaves its
// 0 in place.
Number parseNumber(std::string_view f, double& out) {
  bool neg = false;
  if (!f.empty() && (f[0] == '+' || f[0] == '-')) {
    neg = f[0] == '-';
    f.remove_prefix(1);
  }
  // from_chars takes a minus itself, so without this test "+-5" would pass as -5.
  if (f.empty() || f[0] == '+' || f[0] == '-') return Number::kNotANumber;
  double v = 0;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v, std::chars_format::general);
  // Comes before the range test, so "1e999x" is not a number while "1e999" is merely uncarried.
  // "0x10" fails here too, as reading stops at the x.
  if (end != f.data() + f.size()) return Number::kNotANumber;
  if (ec == std::errc::result_out_of_range) return Number::kUncarried;
  if (ec != std::errc()) return Number::kNotANumber;
  if (!std::isfinite(v)) return Number::kUncarried;
  out = neg ? -v : v;
  return Number::kOk;
}

// The load truncated toward zero, when that fits the integer it is kept in.
std::optional<int64_t> truncLoad(double v) {
  // 57.9 gives 57 and -0.5 gives 0. The upper limit is exclusive because 2^63 is a double but one
  // more than int64_t holds, and converting it would be undefined. The negated test also turns NaN
  // away.
  double t = std::trunc(v);
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace

std::string_view FieldName(int bit) { return bit >= 0 && bit < 7 ? kFieldNames[bit] : std::string_view(); }

// The views point at the constant table, so they stay valid after the set is gone. Bit 7 has no
// name and is passed over.
std::vector<std::string_view> Fields::Names() const {
  std::vector<std::string_view> out;
  for (int i = 0; i < 7; ++i)
    if (bits_ & (1u << i)) out.push_back(kFieldNames[i]);
  return out;
}

void Fields::WriteJson(base::JsonWriter& w) const {
  w.Array();
  for (auto name : Names()) w.String(name);
  w.End();
}

std::string Fields::MarshalJSON() const {
  base::JsonWriter w;
  WriteJson(w);
  return w.Text();
}

base::Error Fields::ReadJson(const nlohmann::json& v) {
  if (!v.is_array()) return base::Error::New("megatec: unreported fields must be a JSON array of names");
  // A full pass over the types comes first, so get_ref below meets only strings.
  for (const auto& e : v)
    if (!e.is_string()) return base::Error::New("megatec: unreported fields must be a JSON array of names");
  // Collected apart from bits_ and stored at the end. ["frequency", "x", "frequency"] gives 16:
  // the unknown name adds nothing and the repeat sets the same bit again.
  uint8_t bits = 0;
  for (const auto& e : v) {
    const auto& name = e.get_ref<const std::string&>();
    for (int i = 0; i < 7; ++i)
      if (name == kFieldNames[i]) bits = static_cast<uint8_t>(bits | (1u << i));
  }
  bits_ = bits;
  return {};
}

base::Error Fields::UnmarshalJSON(std::string_view json) {
  auto v = base::ParseValue(json);
  if (!v) return base::Error::New("megatec: unreported fields are not valid JSON");
  return ReadJson(*v);
}

// StandbyType and BeeperOn count as well, so a beeper bit alone is enough to keep a partly
// unreported Status from being Blank.
bool Flags::Any() const {
  return UtilityFail || BatteryLow || BypassActive || UPSFailed || StandbyType || TestInProgress || ShutdownActive ||
         BeeperOn;
}

void Flags::WriteJson(base::JsonWriter& w) const {
  w.Object()
      .Field("utilityFail", UtilityFail)
      .Field("batteryLow", BatteryLow)
      .Field("bypassActive", BypassActive)
      .Field("upsFailed", UPSFailed)
      .Field("standbyType", StandbyType)
      .Field("testInProgress", TestInProgress)
      .Field("shutdownActive", ShutdownActive)
      .Field("beeperOn", BeeperOn)
      .End();
}

// Fault voltage, load and temperature play no part. With the output unreported and the other three
// at 0, the reading is blank if no flag is set, but not if BeeperOn is.
bool Status::Blank() const {
  const Fields four = FieldInputVoltage | FieldOutputVoltage | FieldFrequency | FieldBatteryVoltage;
  auto empty = [&](double v, Fields f) { return v == 0 || Unreported.Has(f); };
  if (!empty(InputVoltage, FieldInputVoltage) || !empty(OutputVoltage, FieldOutputVoltage) ||
      !empty(Frequency, FieldFrequency) || !empty(BatteryVoltage, FieldBatteryVoltage))
    return false;
  // All four reported as 0 is blank whatever the flags; with a field left
  // out, a flag set means the UPS is telling something.
  return !Unreported.Any(four) || !Flags.Any();
}

void Status::WriteJson(base::JsonWriter& w) const {
  w.Object()
      .Field("inputVoltage", InputVoltage)
      .Field("inputFaultVoltage", InputFaultVoltage)
      .Field("outputVoltage", OutputVoltage)
      .Key("loadPercent")
      .Int(LoadPercent)
      .Field("frequency", Frequency)
      .Field("batteryVoltage", BatteryVoltage)
      .Field("temperature", Temperature)
      .Key("flags");
  // Supplies the value for the "flags" key just written, so nothing may be written in between.
  Flags.WriteJson(w);
  if (!Unreported.Empty()) {
    w.Key("unreported");
    Unreported.WriteJson(w);
  }
  w.End();
}

void Rating::WriteJson(base::JsonWriter& w) const {
  w.Object()
      .Field("voltage", Voltage)
      .Field("current", Current)
      .Field("batteryVoltage", BatteryVoltage)
      .Field("frequency", Frequency)
      .End();
}

void Info::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("company", Company).Field("model", Model).Field("version", Version).End();
}

// "(230.0 230.0 229.5 035 50.0 13.60 25.0 00001001" gives a load of 35 with StandbyType and
// BeeperOn set. The first failed check ends the parse, and no partial Status is returned.
base::Result<Status> ParseStatus(std::string_view reply) {
  std::string_view c = clean(reply);
  if (c.empty() || (c[0] != '(' && c[0] != '*'))
    return Fail(Errorf("%w: status must start with '(': %q", ErrMalformed, reply));
  auto fields = splitFields(c.substr(1));
  if (fields.size() != 8)
    return Fail(Errorf("%w: want 8 status fields, got %d in %q", ErrMalformed, fields.size(), reply));

  Status s;
  // The load has no target because it is kept as an integer; its place stays so that i remains the
  // field's bit number.
  double* targets[7] = {&s.InputVoltage, &s.InputFaultVoltage, &s.OutputVoltage, nullptr,
                        &s.Frequency,    &s.BatteryVoltage,    &s.Temperature};
  Fields blank;     // left blank by the UPS
  Fields uncarried;  // a number, but none a figure can hold
  for (int i = 0; i < 7; ++i) {
    std::string_view f = fields[i];
    const Fields bit(static_cast<uint8_t>(1u << i));
    if (unreported(f)) {
      blank |= bit;
      continue;
    }
    double v = 0;
    Number n = parseNumber(f, v);
    if (n == Number::kNotANumber)
      return Fail(Errorf("%w: field %d %q is not a number in %q", ErrMalformed, i + 1, f, reply));
    // The null target is not written through: a load that is kOk takes this branch, and the other
    // branch needs kOk as well.
    if (i == 3 && n == Number::kOk) {
      auto load = truncLoad(v);
      if (load)
        s.LoadPercent = *load;
      else
        n = Number::kUncarried;
    } else if (n == Number::kOk) {
      *targets[i] = v;
    }
    // One odd figure costs only itself: the rest of the reading still
    // counts, and nothing downstream meets NaN or an overflowing integer.
    if (n == Number::kUncarried) uncarried |= bit;
  }
  // Has needs both bits: a blank input voltage alone gives 1 of the wanted 33 and passes.
  // Uncarried numbers do not count here, since the UPS did report something.
  if (blank.Has(FieldInputVoltage | FieldBatteryVoltage))
    return Fail(Errorf("%w: neither the input nor the battery voltage in %q", ErrMalformed, reply));
  s.Unreported = blank | uncarried;

  std::string_view bits = fields[7];
  if (bits.size() != 8) return Fail(Errorf("%w: want 8 status bits, got %q", ErrMalformed, bits));
  for (char b : bits)
    if (b != '0' && b != '1') return Fail(Errorf("%w: status bits %q", ErrMalformed, bits));
  // Leftmost character first, so "10000001" sets UtilityFail and BeeperOn. The order here must
  // follow the frame.
  bool* flags[8] = {&s.Flags.UtilityFail, &s.Flags.BatteryLow,     &s.Flags.BypassActive,   &s.Flags.UPSFailed,
                    &s.Flags.StandbyType, &s.Flags.TestInProgress, &s.Flags.ShutdownActive, &s.Flags.BeeperOn};
  for (int i = 0; i < 8; ++i) *flags[i] = bits[i] == '1';
  return s;
}

// Info replies start with '#' too, so the caller must know which request this reply answers.
base::Result<Rating> ParseRating(std::string_view reply) {
  std::string_view c = clean(reply);
  if (c.empty() || c[0] != '#') return Fail(Errorf("%w: rating must start with '#': %q", ErrMalformed, reply));
  auto fields = splitFields(c.substr(1));
  if (fields.size() != 4)
    return Fail(Errorf("%w: want 4 rating fields, got %d in %q", ErrMalformed, fields.size(), reply));
  // The zeros are the result for fields that are skipped or cannot be carried.
  double values[4] = {};
  for (int i = 0; i < 4; ++i) {
    std::string_view f = fields[i];
    if (unreported(f)) continue;  // counts as 0
    // A number no figure can hold counts as unreported too.
    if (parseNumber(f, values[i]) == Number::kNotANumber)
      return Fail(Errorf("%w: field %d %q is not a number", ErrMalformed, i + 1, f));
  }
  return Rating{values[0], values[1], values[2], values[3]};
}

// The texts may contain spaces, so they are cut by byte position: 15 at 0, 10 at 16 and 10 at 27.
// Bytes 15 and 26 between them are skipped, as is whatever follows byte 36.
base::Result<Info> ParseInfo(std::string_view reply) {
  std::string_view c = clean(reply);
  if (c.empty() || c[0] != '#') return Fail(Errorf("%w: info must start with '#': %q", ErrMalformed, reply));
  std::string rest(c.substr(1));
  // substr throws when its start lies past the end. Padding prevents that, and a short reply gives
  // empty texts for the columns it lacks.
  if (rest.size() < 37) rest.resize(37, ' ');
  std::string_view r = rest;
  return Info{std::string(trimSpace(r.substr(0, 15))), std::string(trimSpace(r.substr(16, 10))),
              std::string(trimSpace(r.substr(27, 10)))};
}

namespace {
// The delay fills the upper four bits: 1 gives 6 * 16 = 96 and 10 gives 240. The lower four stay 0
// for the callers to fill, and the smallest result is well above the fixed indexes 3 to 13.
base::Result<uint8_t> delayNibble(int64_t delay) {
  if (delay < 1 || delay > 10) return Fail(Errorf("megatec: shutdown delay %d out of range 1..10 minutes", delay));
  return static_cast<uint8_t>(((delay + 5) * 16) & 0xFF);
}
}  // namespace

// The number travels in the length, with the tens digit in steps of 16: 35 minutes give 100 + 3 *
// 16 + 5 = 153.
base::Result<Request> TestMinutes(int64_t minutes) {
  if (const auto& b = bounds::kTestMinutes; !b.Allows(minutes)) {
    return Fail(Errorf("megatec: test minutes %d out of range %d..%d", minutes, b.Min, b.Max));
  }
  return Request{kTestMinutesIndex, 100 + (minutes / 10) * 16 + minutes % 10};
}

base::Result<Request> Shutdown(int64_t delay) {
  auto nibble = delayNibble(delay);
  if (!nibble) return Fail(nibble.error());
  // The 8 marks a cut without restore: a delay of 2 gives 112 | 8 = 120.
  return Request{static_cast<uint8_t>(*nibble | 8), kRequestLength};
}

base::Result<Request> ShutdownRestore(int64_t delay, int64_t restore) {
  auto nibble = delayNibble(delay);
  if (!nibble) return Fail(nibble.error());
  if (const auto& b = bounds::kRestoreMinutes; !b.Allows(restore)) {
    return Fail(Errorf("megatec: restore time %d out of range %d..%d minutes", restore, b.Min, b.Max));
  }
  // The restore time is split between index and length: delay 3 with restore 5000 gives index 128
  // | 1 = 129 and length 1000 + 4 = 1004. The quotient must stay below 8, the bit Shutdown sets,
  // so bounds::kRestoreMinutes must not allow more than 31999.
  return Request{static_cast<uint8_t>(*nibble | (restore / 4000)), restore % 4000 + 4};
}

}  // namespace orvane::megatec
