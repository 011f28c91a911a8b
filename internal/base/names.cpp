/*
 * Folds case byte by byte over ASCII letters alone, whatever the locale, and resolves paths purely
 * as text, without asking the file system.
 */
#include "internal/base/names.h"

namespace orvane::base {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
}  // namespace

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = lower(s[0]);
  return s;
}

// The names returned are views into the caller's bytes, valid only while those last.
std::vector<std::string_view> PathNames(std::string_view p, std::string_view seps, bool keepUp) {
  std::vector<std::string_view> names;
  while (!p.empty()) {
    size_t i = p.find_first_of(seps);
    if (i == std::string_view::npos) i = p.size();
    std::string_view name = p.substr(0, i);
    // Takes the separator away too, unless the name ran to the end.
    p.remove_prefix(i < p.size() ? i + 1 : i);
    if (name.empty() || name == ".") continue;
    // A kept ".." is not taken away by the next: with keepUp, "a/../../b" drops "a", keeps the
    // second ".." and gives "..", "b".
    if (name == ".." && !names.empty() && names.back() != "..") {
      names.pop_back();
      continue;
    }
    if (name == ".." && !keepUp) continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace orvane::base
