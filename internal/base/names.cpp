#include "internal/base/names.h"

namespace orvane::base {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

std::vector<std::string_view> PathNames(std::string_view p, std::string_view seps, bool keepUp) {
  std::vector<std::string_view> names;
  while (!p.empty()) {
    size_t i = p.find_first_of(seps);
    if (i == std::string_view::npos) i = p.size();
    std::string_view name = p.substr(0, i);
    p.remove_prefix(i < p.size() ? i + 1 : i);
    if (name.empty() || name == ".") continue;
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
