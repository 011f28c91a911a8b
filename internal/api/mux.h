// The route table: exact method-and-path routes and path-prefix catch-alls,
// in the manner of a standard HTTP request router.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/api/http.h"

namespace orvane::api {

class Mux {
 public:
  // An exact route; a GET route also answers HEAD.
  void Handle(std::string_view method, std::string path, Handler h);
  // Every method and every path beginning with prefix (which ends in "/");
  // the longest prefix wins.
  void HandlePrefix(std::string prefix, Handler h);

  // A path that is not in clean form is redirected (301) to its clean form,
  // as is a path that names a prefix route without its final "/". Then the
  // exact route, else the longest prefix route, else the plain 404.
  void Serve(ResponseWriter& w, Request& r) const;

 private:
  std::map<std::pair<std::string, std::string>, Handler> exact_;  // (method, path)
  std::vector<std::pair<std::string, Handler>> prefixes_;
};

// Lexical clean-up of a slash path: repeated slashes merged, "." and ".."
// segments resolved; "" gives ".".
std::string CleanPath(std::string_view p);
// The router's form of a request path: rooted, cleaned, a final "/" kept.
std::string RoutePath(std::string_view p);

}  // namespace orvane::api
