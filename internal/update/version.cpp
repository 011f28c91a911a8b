/*
 * Orders version strings by their three numbers and then by their pre-release identifiers, and
 * tells whether a string is a strictly written release. CompareVersions parses both sides with
 * ParseRelease, which forgives outer white space, a leading v and a + part. IsRelease runs the
 * same parse first and then refuses those extras.
 */
#include "internal/update/version.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace orvane::update {
namespace {

struct Release {
  uint64_t num[3] = {0, 0, 0};
  // Views into the text given to ParseRelease, which must outlive this Release.
  std::vector<std::string_view> pre;
};

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Gives at least one piece and keeps empty ones: "1..2" becomes "1", "" and "2".
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal number of plain digits (no sign, no space) that fits 64 bits.
bool Number(std::string_view s, uint64_t& v) {
  if (!Digits(s)) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc{} && p == s.data() + s.size();
}

bool ParseRelease(std::string_view text, Release& r) {
  text = Trim(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  // Cut at + before looking for -, so that in 1.2.0+a-b the dash does not start a pre-release.
  text = text.substr(0, text.find('+'));
  std::string_view core = text;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return false;
    r.pre = Split(pre, '.');
    // A numeric identifier too large to compare as a number is refused
    // rather than ordered as text.
    uint64_t ignored = 0;
    for (auto id : r.pre)
      if (Digits(id) && !Number(id, ignored)) return false;
  }
  auto parts = Split(core, '.');
  if (parts.size() != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (!Number(parts[i], r.num[i])) return false;
  // 0.0.0 is refused, with or without a pre-release.
  return r.num[0] != 0 || r.num[1] != 0 || r.num[2] != 0;
}

template <typename T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// An identifier is numeric when it is plain digits; a sign makes it text.
bool Numeric(std::string_view s, uint64_t& v) { return Number(s, v); }

}  // namespace

Order CompareVersions(std::string_view a, std::string_view b) {
  Release x, y;
  if (!ParseRelease(a, x) || !ParseRelease(b, y)) return {0, false};
  for (int i = 0; i < 3; ++i)
    if (int c = Cmp(x.num[i], y.num[i])) return {c, true};
  // A pre-release comes before the release of the same numbers.
  if (x.pre.empty() || y.pre.empty()) return {x.pre.empty() == y.pre.empty() ? 0 : (x.pre.empty() ? 1 : -1), true};
  // rc.2 comes before rc.10 because 2 and 10 are compared as numbers, and a numeric identifier
  // comes before a textual one. When one list runs out first, the shorter is lower: rc before
  // rc.1.
  for (size_t i = 0; i < x.pre.size() && i < y.pre.size(); ++i) {
    uint64_t nx = 0, ny = 0;
    bool ax = Numeric(x.pre[i], nx), ay = Numeric(y.pre[i], ny);
    int c = 0;
    if (ax && ay) c = Cmp(nx, ny);
    else if (ax) c = -1;
    else if (ay) c = 1;
    else c = Cmp(x.pre[i], y.pre[i]);
    if (c) return {c, true};
  }
  return {Cmp(x.pre.size(), y.pre.size()), true};
}

bool IsRelease(std::string_view v) {
  if (!CompareVersions(v, v).comparable) return false;
  size_t dash = v.find('-');
  // Works on v as given: v1.2.0 yields the piece "v1" and 1.2.0+b the piece "0+b", neither of
  // which is plain digits.
  auto core = Split(v.substr(0, dash), '.');
  if (core.size() != 3) return false;
  for (auto p : core)
    if (!Digits(p)) return false;
  if (dash == std::string_view::npos) return true;
  for (auto id : Split(v.substr(dash + 1), '.')) {
    // CompareVersions alone would accept an empty identifier, as in 1.2.0-a..b.
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  }
  return true;
}

}  // namespace orvane::update
