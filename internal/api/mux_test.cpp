/*
 * Checks the path clean-up and the routing built on it, each from a table of cases, and the answer
 * when nothing matches. The routing cases share one Mux and go through SetTarget, so escapes and
 * queries are handled as they are for a request target. Each handler writes its own name, and the
 * body thus shows which route was chosen.
 */
#include "internal/api/mux.h"

#include <gtest/gtest.h>

namespace orvane::api {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* clean;
    const char* route;
  };
  // The two results differ where a final slash is kept for routing, and for unrooted input:
  // "a/../../b" cleans to "../b", but is rooted first for routing and gives "/b".
  const Case cases[] = {
      {"", ".", "/"},
      {"/", "/", "/"},
      {"/api/state", "/api/state", "/api/state"},
      {"/api/state/", "/api/state", "/api/state/"},
      {"//api///state", "/api/state", "/api/state"},
      {"/api/./state", "/api/state", "/api/state"},
      {"/api/x/../state", "/api/state", "/api/state"},
      {"/../../etc/passwd", "/etc/passwd", "/etc/passwd"},
      {"/lib/..", "/", "/"},
      {"/lib/../", "/", "/"},
      {"a/../../b", "../b", "/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(RoutePath(c.in), c.route) << c.in;
  }
}

TEST(Mux, RoutesCatchAllsAndRedirects) {
  Mux mux;
  auto named = [](std::string name) { return [name](ResponseWriter& w, Request&) { (void)w.Write(name); }; };
  mux.Handle("GET", "/api/state", named("state"));
  mux.Handle("PUT", "/api/settings", named("put-settings"));
  mux.Handle("GET", "/api/settings", named("get-settings"));
  mux.HandlePrefix("/api/", named("api-catch-all"));
  mux.HandlePrefix("/", named("static"));

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;      // the handler that answered
    const char* location;  // for redirects
  };
  // A method without an exact route falls to the longest prefix, as POST on /api/state does.
  // "/x/..%2f.." is unescaped before it is cleaned, so it counts as "/x/../.." and leads to "/".
  const Case cases[] = {
      {"GET", "/api/state", 200, "state", ""},
      {"HEAD", "/api/state", 200, "state", ""},
      {"POST", "/api/state", 200, "api-catch-all", ""},
      {"GET", "/api/state/", 200, "api-catch-all", ""},
      {"GET", "/api/nothing", 200, "api-catch-all", ""},
      {"PUT", "/api/settings", 200, "put-settings", ""},
      {"GET", "/api/settings", 200, "get-settings", ""},
      {"DELETE", "/api/settings", 200, "api-catch-all", ""},
      {"GET", "/index.html", 200, "static", ""},
      {"POST", "/", 200, "static", ""},
      {"GET", "/api", 301, "", "/api/"},
      {"GET", "/api?x=1", 301, "", "/api/?x=1"},
      {"GET", "/api//state", 301, "", "/api/state"},
      {"GET", "/api/../api/state?a=b", 301, "", "/api/state?a=b"},
      {"GET", "/lib/./x.js", 301, "", "/lib/x.js"},
      {"GET", "/a%20b/../c", 301, "", "/c"},
      {"GET", "/x/..%2f..", 301, "", "/"},
  };
  for (const auto& c : cases) {
    Request r;
    r.Method = c.method;
    ASSERT_TRUE(r.SetTarget(c.target)) << c.target;
    Recorder w;
    mux.Serve(w, r);
    EXPECT_EQ(w.Status(), c.status) << c.method << " " << c.target;
    if (c.status == 200) {
      EXPECT_EQ(w.Body(), c.body) << c.method << " " << c.target;
    }
    // Checked for every case: an answer that is no redirect must have no Location.
    EXPECT_EQ(w.Sent().Get("Location"), c.location) << c.method << " " << c.target;
  }
}

TEST(Mux, NoRouteIsThePlainNotFound) {
  Mux mux;
  // With no "/" prefix to catch the rest, "/other" gets through every lookup unmatched.
  mux.Handle("GET", "/only", [](ResponseWriter&, Request&) {});
  Request r;
  r.Method = "GET";
  ASSERT_TRUE(r.SetTarget("/other"));
  Recorder w;
  mux.Serve(w, r);
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(w.Body(), "404 page not found\n");
  EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace orvane::api
