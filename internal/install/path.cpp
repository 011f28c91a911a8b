#include "internal/install/path.h"

#include <vector>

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
  std::vector<std::string_view> parts;
  while (!p.empty()) {
    while (!p.empty() && Sep(p.front())) p.remove_prefix(1);
    size_t i = 0;
    while (i < p.size() && !Sep(p[i])) ++i;
    std::string_view name = p.substr(0, i);
    p.remove_prefix(i);
    if (name.empty() || name == ".") continue;
    if (name == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    if (name == ".." && !lead.empty()) continue;  // nothing above the root
    parts.push_back(name);
  }
  std::string out = lead;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

}  // namespace orvane::install
