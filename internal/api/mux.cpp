/*
 * Cleans request paths and picks the handler for each request. Serve first redirects a path that
 * is not in clean form, so the lookups after it compare plain strings. It then tries the exact
 * routes, a redirect to a prefix route's final slash, and the prefixes from longest to shortest.
 * Routes are kept in the two tables that Handle and HandlePrefix fill.
 */
#include "internal/api/mux.h"

#include <algorithm>

namespace orvane::api {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." that was kept cannot be taken back by the next one: "a/../../b" gives "../b". In a
      // rooted path a ".." at the top is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string RoutePath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string clean = CleanPath(rooted);
  // The root already ends in a slash; without the second test "/lib/../" would become "//".
  if (rooted.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

void Mux::Handle(std::string_view method, std::string path, Handler h) {
  exact_[{std::string(method), std::move(path)}] = std::move(h);
}

void Mux::HandlePrefix(std::string prefix, Handler h) {
  prefixes_.emplace_back(std::move(prefix), std::move(h));
  // Serve takes the first match, so longer prefixes must come first; equal ones keep the order
  // they were added in.
  std::stable_sort(prefixes_.begin(), prefixes_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void Mux::Serve(ResponseWriter& w, Request& r) const {
  auto withQuery = [&](const std::string& path) {
    std::string url = EscapePath(path);
    if (!r.RawQuery.empty()) url += "?" + r.RawQuery;
    return url;
  };
  std::string clean = RoutePath(r.Path);
  // An empty path is redirected to "/" here, so the call of back() below has a character to read.
  if (clean != r.Path) {
    Redirect(w, r, withQuery(clean), 301);
    return;
  }
  auto it = exact_.find({r.Method, r.Path});
  if (it == exact_.end() && r.Method == "HEAD") it = exact_.find({"GET", r.Path});
  if (it != exact_.end()) {
    it->second(w, r);
    return;
  }
  if (r.Path.back() != '/') {
    // An exact route under any method stops the slash redirect; the request then goes on to the
    // prefixes.
    bool named = std::any_of(exact_.begin(), exact_.end(), [&](const auto& e) { return e.first.second == r.Path; });
    std::string subtree = r.Path + "/";
    bool tree = std::any_of(prefixes_.begin(), prefixes_.end(), [&](const auto& p) { return p.first == subtree; });
    if (tree && !named) {
      Redirect(w, r, withQuery(subtree), 301);
      return;
    }
  }
  for (const auto& [prefix, h] : prefixes_) {
    if (r.Path.compare(0, prefix.size(), prefix) == 0) {
      h(w, r);
      return;
    }
  }
  NotFound(w);
}

}  // namespace orvane::api
