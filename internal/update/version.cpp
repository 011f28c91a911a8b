#include "internal/update/version.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace orvane::update {
namespace {

struct Release {
  uint64_t num[3] = {0, 0, 0};
  std::vector<std::string_view> pre;
};

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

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

bool ParseRelease(std::string_view text, Release& r) {
  text = Trim(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  std::string_view core = text;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return false;
    r.pre = Split(pre, '.');
  }
  auto parts = Split(core, '.');
  if (parts.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    // Plain digits only: a sign, a space or a "+" makes no number here.
    if (!Digits(parts[i])) return false;
    auto [p, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), r.num[i]);
    if (ec != std::errc{} || p != parts[i].data() + parts[i].size()) return false;
  }
  return r.num[0] != 0 || r.num[1] != 0 || r.num[2] != 0;
}

template <typename T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// An identifier is numeric when it reads as a decimal integer (a sign allowed).
bool Numeric(std::string_view s, long double& v) {
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  if (!Digits(d)) return false;
  v = 0;
  for (char c : d) v = v * 10 + (c - '0');
  if (neg) v = -v;
  return true;
}

}  // namespace

Order CompareVersions(std::string_view a, std::string_view b) {
  Release x, y;
  if (!ParseRelease(a, x) || !ParseRelease(b, y)) return {0, false};
  for (int i = 0; i < 3; ++i)
    if (int c = Cmp(x.num[i], y.num[i])) return {c, true};
  // A pre-release comes before the release of the same numbers.
  if (x.pre.empty() || y.pre.empty()) return {x.pre.empty() == y.pre.empty() ? 0 : (x.pre.empty() ? 1 : -1), true};
  for (size_t i = 0; i < x.pre.size() && i < y.pre.size(); ++i) {
    long double nx = 0, ny = 0;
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
  auto core = Split(v.substr(0, dash), '.');
  if (core.size() != 3) return false;
  for (auto p : core)
    if (!Digits(p)) return false;
  if (dash == std::string_view::npos) return true;
  for (auto id : Split(v.substr(dash + 1), '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  }
  return true;
}

}  // namespace orvane::update
