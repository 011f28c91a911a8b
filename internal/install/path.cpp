/*
 * Joins, cuts and normalises Windows paths purely as text, without asking the file system; Clean
 * alone rewrites a whole path, while Join, Base and Dir work on it as given.
 */
#include "internal/install/path.h"

#include <vector>

#include "internal/base/names.h"

namespace orvane::install {
namespace {

bool Sep(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (!Sep(out.back())) out += '\\';
  while (!b.empty() && Sep(b.front())) b.remove_prefix(1);
  out += b;
  return out;
}

std::string Base(std::string_view p) {
  size_t i = p.find_last_of("\\/");
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

std::string Dir(std::string_view p) {
  size_t i = p.find_last_of("\\/");
  if (i == std::string_view::npos) return "";
  return std::string(p.substr(0, i));
}

// The lead is taken off first so that its separators survive: "C:/a//b" splits into "C:\" and the
// names a and b, giving "C:\a\b". "C:" and "C:\" stay different results.
std::string Clean(std::string_view p) {
  std::string lead;
  if (p.size() >= 2 && Sep(p[0]) && Sep(p[1])) {
    lead = "\\\\";
    p.remove_prefix(2);
  } else if (p.size() >= 2 && p[1] == ':') {
    lead = std::string(p.substr(0, 2));
    p.remove_prefix(2);
    if (!p.empty() && Sep(p[0])) lead += '\\';
  } else if (!p.empty() && Sep(p[0])) {
    lead = "\\";
  }
  const std::vector<std::string_view> parts = base::PathNames(p, "\\/", lead.empty());
  std::string out = lead;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace orvane::install
