// One printf-style formatter for every text of the system: %v %s %d %q %t %x
// %X %g %f %e %w %c %%, with flags (- + # 0 space), width and precision.
// "%#02x" is "0x" and two digits, as the texts mean it; %q quotes like Go.
#pragma once

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace orvane::base {

class FmtArg {
 public:
  struct Nil {};
  FmtArg() : v_(Nil{}) {}
  FmtArg(std::nullptr_t) : v_(Nil{}) {}
  FmtArg(bool b) : v_(b) {}
  FmtArg(char c) : v_(std::string(1, c)) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) FmtArg(T i) : v_(static_cast<int64_t>(i)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FmtArg(T u) : v_(static_cast<uint64_t>(u)) {}
  template <std::floating_point T>
  FmtArg(T f) : v_(static_cast<double>(f)) {}
  FmtArg(const char* s) : v_(std::string(s ? s : "")) {}
  FmtArg(std::string s) : v_(std::move(s)) {}
  FmtArg(std::string_view s) : v_(std::string(s)) {}
  FmtArg(const Error& e) : v_(e) {}
  template <typename Rep, typename Period>
  FmtArg(std::chrono::duration<Rep, Period> d) : v_(std::chrono::duration_cast<Duration>(d)) {}
  FmtArg(const Time& t) : v_(t) {}
  // Anything with a String() method prints that.
  template <typename T>
  requires requires(const T& t) {
    { t.String() } -> std::convertible_to<std::string>;
  }
  FmtArg(const T& t) : v_(std::string(t.String())) {}

  using Value = std::variant<Nil, bool, int64_t, uint64_t, double, std::string, Error, Duration, Time>;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

std::string FormatArgs(std::string_view fmt, std::span<const FmtArg> args, std::vector<Error>* wrapped = nullptr);

template <typename... A>
std::string Format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(fmt, {});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return FormatArgs(fmt, list);
  }
}

// An error whose text is the formatted message; every %w argument becomes a
// cause that Is finds.
template <typename... A>
Error Errorf(std::string_view fmt, const A&... args) {
  std::vector<Error> wrapped;
  std::string text;
  if constexpr (sizeof...(A) == 0) {
    text = FormatArgs(fmt, {}, &wrapped);
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    text = FormatArgs(fmt, list, &wrapped);
  }
  return Error::Wrap(std::move(text), std::move(wrapped));
}

// The backslash escape Go's quoting writes for c ("\\n", "\\\"", ...), or
// nullptr when it has none.
const char* EscapeOf(char32_t c);
// Go's %q: double quotes, backslash escapes for quotes, backslashes and
// control characters; printable Unicode kept; invalid bytes as \x.. .
std::string Quote(std::string_view s);
// Go's %v of a float64: shortest digits, exponent form below 1e-4 and from 1e6
// ("1e+06"), as Go prints it.
std::string FormatFloat(double f);

}  // namespace orvane::base
