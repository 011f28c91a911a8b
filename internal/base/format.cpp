/*
 * Turns a Go-style format string and its typed arguments into text, and quotes strings as Go
 * literals. FormatArgs reads each directive into a Spec, takes the next argument, lets ValueText,
 * Quote or Integer build the body, and hands it to PadTo last, so width covers signs, prefixes and
 * quotes. Floats pass through FloatText, which uses FormatFloat when the shortest digits are
 * wanted. A malformed directive or an absent argument leaves a marker in the text instead of
 * failing the call. The functions share no changing state; the only side output is the list of
 * wrapped errors.
 */
#include "internal/base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "internal/base/time_layouts.h"
#include "internal/base/utf8.h"

namespace orvane::base {

namespace {

// One parsed directive. Width and precision are -1 when not given, since 0 has a meaning of its
// own: "%.0f" drops the decimals, while "%f" falls back to six.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

// The numeric flag only decides whether zeros may fill the width; other text gets spaces even with
// the 0 flag. A body as wide as the field or wider goes out whole, never cut.
void PadTo(std::string& out, const std::string& body, const Spec& s, bool numeric) {
  // Width counts characters, not bytes.
  const int len = static_cast<int>(RuneCount(body));
  int pad = s.width > len ? s.width - len : 0;
  if (pad == 0) {
    out += body;
    return;
  }
  // Left alignment is tested first, so it wins over zero fill: zeros after a number would change
  // its value.
  if (s.minus) {
    out += body;
    out.append(pad, ' ');
  } else if (s.zero && numeric) {
    // Zeros go between the sign and the digits: "%05d" with -42 splits into "-" and "42" and gives
    // "-0042".
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(pad, '0');
    out += body.substr(sign);
  } else {
    out.append(pad, ' ');
    out += body;
  }
}

// Shortest digits that read back as the same double. The conversion's error code is not looked at,
// so the text must fit in 64 bytes. FormatFloat asks for the fixed form only for exponents -4 to
// 5, which keeps it short; 1e300 in that form would need 301 characters.
std::string Shortest(double f, char fmt) {
  char buf[64];
  auto r =
      std::to_chars(buf, buf + sizeof buf, f, fmt == 'e' ? std::chars_format::scientific : std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Go writes exponents with a sign and at least two digits.
std::string FixExponent(std::string s) {
  auto e = s.find('e');
  // A %g result may have no exponent at all and then passes unchanged.
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  char sign = '+';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
    sign = exp[0];
    exp = exp.substr(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  // "1e5" becomes "1e+05" and "1e-7" becomes "1e-07"; three digits, as in "1e+100", stay as they
  // are.
  if (exp.size() < 2) exp = "0" + exp;
  return mant + "e" + sign + exp;
}

// Takes magnitude and sign apart, so the lowest int64_t and the highest uint64_t both fit. Digits
// come out lowest first and are inserted at the front: 255 in base 16 gives 15, then 15, so "ff".
std::string Integer(uint64_t mag, bool neg, const Spec& s, int base, bool upper) {
  std::string digits;
  // The loop below makes no digit for zero, so it is set by hand.
  if (mag == 0) digits = "0";
  while (mag > 0) {
    int d = static_cast<int>(mag % base);
    digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10));
    mag /= base;
  }
  // Precision is a minimum digit count, without the sign: -7 with "%.3d" gives "-007".
  if (s.prec >= 0 && static_cast<int>(digits.size()) < s.prec) digits.insert(0, s.prec - digits.size(), '0');
  std::string prefix;
  if (s.sharp && base == 16) prefix = upper ? "0X" : "0x";
  // "%#02x": the width counts the digits, so 3 prints as "0x03".
  if (s.sharp && base == 16 && s.zero && !s.minus && s.width > 0 && static_cast<int>(digits.size()) < s.width)
    digits.insert(0, s.width - digits.size(), '0');
  std::string sign = neg ? "-" : (s.plus ? "+" : (s.space ? " " : ""));
  return sign + prefix + digits;
}

std::string FloatText(double f, const Spec& s) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-Inf" : (s.plus ? "+Inf" : "+Inf");
  std::string body;
  char verb = s.verb;
  // %v takes the shortest digits even if a precision was given; %g does so only without one, so
  // "%.3g" goes to snprintf below.
  if (verb == 'v' || ((verb == 'g' || verb == 'G') && s.prec < 0)) {
    body = FormatFloat(f);
  } else {
    char fmt[16];
    int prec = s.prec < 0 ? 6 : s.prec;
    // Writes a small C format first: for "%.2f" it holds "%.2f", and 3.14159 then prints as
    // "3.14". Width is left out because PadTo applies it later.
    std::snprintf(fmt, sizeof fmt, "%%.%d%c", prec, verb == 'F' ? 'f' : verb);
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, f);
    body = buf;
    if (verb == 'e' || verb == 'g') body = FixExponent(body);
  }
  // Infinities have already returned, so "+Inf" cannot gain a second plus. Plus wins over space
  // when both flags are set.
  if (s.plus && !body.empty() && body[0] != '-')
    body = "+" + body;
  else if (s.space && !body.empty() && body[0] != '-')
    body = " " + body;
  return body;
}

void AppendHexBytes(std::string& out, std::string_view s, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* hi = "0123456789ABCDEF";
  const char* d = upper ? hi : lo;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
}

// Plain text of a value, chosen by the type it holds. std::visit needs a call that fits each
// alternative, so a type added to FmtArg::Value needs its own overload here, or it may convert
// silently to another one.
std::string ValueText(const FmtArg::Value& v, const Spec& s) {
  struct V {
    const Spec& s;
    std::string operator()(FmtArg::Nil) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const {
      // Negating the lowest int64_t would overflow. Adding 1 before the negation and again after
      // it, unsigned, avoids that: -5 becomes -4, 4, then 5, and the lowest value gives 2^63.
      uint64_t mag = i < 0 ? static_cast<uint64_t>(-(i + 1)) + 1 : static_cast<uint64_t>(i);
      return Integer(mag, i < 0, s, 10, false);
    }
    std::string operator()(uint64_t u) const { return Integer(u, false, s, 10, false); }
    std::string operator()(double f) const { return FloatText(f, s); }
    std::string operator()(const std::string& str) const {
      // Precision cuts characters.
      if (s.prec >= 0) return str.substr(0, RunePrefix(str, static_cast<size_t>(s.prec)));
      return str;
    }
    std::string operator()(const Error& e) const { return e.Text(); }
    std::string operator()(Duration d) const { return FormatDuration(d); }
    std::string operator()(const Time& t) const { return t.Format(layout::LogTime); }
  };
  return std::visit(V{s}, v);
}

// Go's strconv.IsPrint for what texts meet: everything but the controls,
// the spaces other than U+0020, the format characters, private use and the
// noncharacters.
bool Printable(uint32_t cp) {
  struct Range {
    uint32_t lo, hi;
  };
  // Both ends of a range are included. ASCII is absent from the table because Quote handles bytes
  // below 0x80 before it asks.
  static constexpr Range kNot[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},        {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
      {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
      {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+FFFE and U+FFFF of every plane
  for (const auto& r : kNot)
    if (cp >= r.lo && cp <= r.hi) return false;
  return true;
}

}  // namespace

std::string FormatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-Inf" : "+Inf";
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  // Shortest digits decide the exponent as Go's %v does.
  std::string sci = Shortest(f, 'e');
  // The exponent is read back from the scientific text: 123456 gives 5 and prints plainly, 1234567
  // gives 6 and prints as "1.234567e+06". At the low end 0.0001 stays plain and 0.00001 becomes
  // "1e-05".
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp < -4 || exp >= 6) return FixExponent(sci);
  std::string plain = Shortest(f, 'f');
  return plain;
}

// Returns a string literal, so the caller frees nothing; null means the character has no short
// escape, not that it is printable.
const char* EscapeOf(char32_t c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Short escapes are tried before the hex form, so a newline becomes \n, while 0x1b, which
      // has none, becomes \x1b.
      if (const char* e = EscapeOf(c)) {
        out += e;
      } else if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        AppendHexBytes(out, s.substr(i, 1), false);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // Invalid bytes are escaped one by one.
    const Rune r = DecodeRune(s, i);
    if (!r.valid) {
      out += "\\x";
      AppendHexBytes(out, s.substr(i, 1), false);
    } else if (!Printable(r.cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, r.cp < 0x10000 ? "\\u%04x" : "\\U%08x", static_cast<unsigned>(r.cp));
      out += buf;
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
  return out;
}

// Arguments are used in order unless an index moves the position; those left over add nothing to
// the text. The wrapped list may be null, and is appended to, not cleared.
std::string FormatArgs(std::string_view fmt, std::span<const FmtArg> args, std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t argi = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec s;
    // Flags may come in any order and repeat. A 0 counts as a flag only here, before the width:
    // "%05d" is zero fill with width 5, while in "%10d" the 1 ends the flags and the 0 belongs to
    // the width.
    for (;; ++i) {
      if (i >= fmt.size()) break;
      char f = fmt[i];
      if (f == '-')
        s.minus = true;
      else if (f == '+')
        s.plus = true;
      else if (f == '#')
        s.sharp = true;
      else if (f == '0')
        s.zero = true;
      else if (f == ' ')
        s.space = true;
      else
        break;
    }
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      s.width = (s.width < 0 ? 0 : s.width) * 10 + (fmt[i] - '0');
      ++i;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A point without digits means precision 0, so "%.f" prints no decimals.
      s.prec = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        s.prec = s.prec * 10 + (fmt[i] - '0');
        ++i;
      }
    }
    // "%[2]v": an explicit argument index (1-based), as in Go; later verbs
    // go on from there.
    if (i < fmt.size() && fmt[i] == '[') {
      size_t close = fmt.find(']', i);
      size_t n = 0;
      bool ok = close != std::string_view::npos && close > i + 1;
      for (size_t k = i + 1; ok && k < close; ++k) {
        if (fmt[k] < '0' || fmt[k] > '9')
          ok = false;
        else
          n = n * 10 + static_cast<size_t>(fmt[k] - '0');
      }
      if (ok && n >= 1) {
        // With three arguments, "%[2]v %v" prints the second and then the third. An index past the
        // end is caught by the check for missing arguments below.
        argi = n - 1;
        i = close + 1;
      }
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    s.verb = fmt[i++];
    // Handled before an argument is taken, so "100%%" works with none and does not shift later
    // verbs.
    if (s.verb == '%') {
      out += '%';
      continue;
    }
    // Formatting goes on after the marker: "%d %d" with only 7 gives "7 %!d(MISSING)".
    if (argi >= args.size()) {
      out += "%!";
      out += s.verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg::Value& v = args[argi++].value();
    std::string body;
    bool numeric = false;
    switch (s.verb) {
      case 'q':
        if (auto* str = std::get_if<std::string>(&v))
          body = Quote(*str);
        else if (auto* e = std::get_if<Error>(&v))
          body = Quote(e->Text());
        else
          body = Quote(ValueText(v, Spec{}));
        break;
      case 'x':
      case 'X': {
        bool upper = s.verb == 'X';
        if (auto* iv = std::get_if<int64_t>(&v)) {
          uint64_t mag = *iv < 0 ? static_cast<uint64_t>(-(*iv + 1)) + 1 : static_cast<uint64_t>(*iv);
          body = Integer(mag, *iv < 0, s, 16, upper);
          numeric = true;
        } else if (auto* uv = std::get_if<uint64_t>(&v)) {
          body = Integer(*uv, false, s, 16, upper);
          numeric = true;
        } else if (auto* str = std::get_if<std::string>(&v)) {
          // One prefix stands before the whole string, not before each byte: "hi" with "%#x" gives
          // "0x6869".
          if (s.sharp) body = upper ? "0X" : "0x";
          AppendHexBytes(body, *str, upper);
        } else {
          body = ValueText(v, s);
        }
        if (numeric && s.sharp && s.zero) numeric = false;  // already padded
        break;
      }
      case 'w':
        if (auto* e = std::get_if<Error>(&v)) {
          // Only a set error is collected, in the order of the verbs; an empty one still prints
          // its text. An error named by two %w verbs is collected twice.
          if (wrapped && *e) wrapped->push_back(*e);
        }
        body = ValueText(v, s);
        break;
      case 'c':
        // Only a signed integer becomes a character, so 65 prints as "A"; an unsigned one prints
        // as its decimal digits.
        if (auto* iv = std::get_if<int64_t>(&v)) {
          AppendRune(body, static_cast<uint32_t>(*iv));
        } else {
          body = ValueText(v, s);
        }
        break;
      // Verbs without a case of their own, such as d, s and v, meet here, so an integer given to
      // %s prints in decimal.
      default:
        body = ValueText(v, s);
        numeric = std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v) ||
                  std::holds_alternative<double>(v);
    }
    PadTo(out, body, s, numeric);
  }
  return out;
}

}  // namespace orvane::base
