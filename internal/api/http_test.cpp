/*
 * Checks the request, cookie, header and recorder types in memory, with no server or socket.
 * Table-driven cases feed raw targets and Cookie lines to a fresh Request each and compare what it
 * parsed; the other tests compare exact cookie text, header lookups and what a Recorder keeps.
 * Each failure in a table prints the input, so a new row needs no name of its own.
 */
#include "internal/api/http.h"

#include <gtest/gtest.h>

namespace orvane::api {
namespace {

TEST(Request, TargetsAndQueries) {
  struct Case {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
    const char* host = nullptr;  // the authority of an absolute-form target
  };
  const Case cases[] = {
      {"/api/events?limit=5", true, "/api/events", "limit=5"},
      {"/a%2Fb", true, "/a/b", ""},
      {"/x?", true, "/x", ""},
      {"http://LocalHost:8765/api/state?x=1", true, "/api/state", "x=1", "LocalHost:8765"},
      {"HTTPS://[::1]:8765/", true, "/", "", "[::1]:8765"},
      {"http://host", true, "/", "", "host"},
      {"http:///api/state", true, "/api/state", "", ""},
      {"http://host?x=1", false, "", "", "host"},
      {"/http://host/x", true, "/http://host/x", ""},
      {"*", false, "", ""},
      {"api/state", false, "", ""},
      {"/bad%zz", false, "", ""},
      {"/bad%2", false, "", ""},
  };
  for (const auto& c : cases) {
    auto host = TargetHost(c.target);
    EXPECT_EQ(host.has_value(), c.host != nullptr) << c.target;
    if (host && c.host) {
      EXPECT_EQ(*host, c.host) << c.target;
    }
    Request r;
    EXPECT_EQ(r.SetTarget(c.target), c.ok) << c.target;
    // The path and query of a refused target are left unchecked, so their "" in the table promises
    // nothing.
    if (!c.ok) continue;
    EXPECT_EQ(r.Path, c.path) << c.target;
    EXPECT_EQ(r.RawQuery, c.query) << c.target;
  }

  Request r;
  ASSERT_TRUE(r.SetTarget("/h?range=24h&range=7d&sp=a+b%21&semi=1;2&empty="));
  EXPECT_EQ(r.Query("range"), "24h");
  EXPECT_EQ(r.Query("sp"), "a b!");
  // The pair "semi=1;2" is dropped for its semicolon, and Query gives "" for that just as for an
  // empty or missing key.
  EXPECT_EQ(r.Query("semi"), "");
  EXPECT_EQ(r.Query("empty"), "");
  EXPECT_EQ(r.Query("missing"), "");
}

TEST(Request, FirstValidCookieOfTheName) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> want;
  };
  // An invalid value is passed over for the next cookie of the name, so "sp ace" gives way to
  // "ok". An empty value is still found, unlike std::nullopt.
  const Case cases[] = {
      {{"orvane_session=abc"}, "abc"},
      {{"a=1; orvane_session=abc; b=2"}, "abc"},
      {{"orvane_session=first", "orvane_session=second"}, "first"},
      {{"orvane_session=\"quoted\""}, "quoted"},
      {{"orvane_session=bad;value", "x=1"}, "bad"},
      {{"orvane_session=sp ace; orvane_session=ok"}, "ok"},
      {{"Orvane_Session=case"}, std::nullopt},
      {{"orvane_session="}, ""},
      {{"other=1"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    Request r;
    for (const auto& l : c.lines) r.Header.Add("Cookie", l);
    EXPECT_EQ(r.Cookie("orvane_session"), c.want) << (c.lines.empty() ? "" : c.lines[0]);
  }
}

TEST(Cookie, Attributes) {
  Cookie set{.Name = "orvane_session",
             .Value = "tok",
             .Path = "/",
             .MaxAge = 15552000,
             .HttpOnly = true,
             .SameSiteStrict = true};
  EXPECT_EQ(set.String(), "orvane_session=tok; Path=/; Max-Age=15552000; HttpOnly; SameSite=Strict");
  Cookie del{
      .Name = "orvane_session", .Value = "", .Path = "/", .MaxAge = -1, .HttpOnly = true, .SameSiteStrict = true};
  // A negative MaxAge goes out as Max-Age=0, which makes a browser delete the cookie at once.
  EXPECT_EQ(del.String(), "orvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
}

TEST(Headers, CaseBlindAndOrdered) {
  Headers h;
  h.Add("Set-Cookie", "a=1");
  h.Add("set-cookie", "b=2");
  h.Set("Content-Type", "x");
  h.Set("content-type", "y");
  EXPECT_EQ(h.Values("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(h.Get("Content-Type"), "y");
  // Two Set-Cookie lines plus one Content-Type: Add appends, Set replaces.
  EXPECT_EQ(h.All().size(), 3u);
  h.Del("SET-cookie");
  EXPECT_FALSE(h.Has("Set-Cookie"));
}

TEST(Recorder, HeadersAreFixedByTheStatusLine) {
  Recorder w;
  w.Header().Set("A", "1");
  w.WriteHeader(201);
  w.Header().Set("B", "2");
  // The first status stands, so this call must not turn 201 into 500 or let "B" into the sent
  // headers.
  w.WriteHeader(500);
  (void)w.Write("x");
  EXPECT_EQ(w.Status(), 201);
  EXPECT_EQ(w.Sent().Get("A"), "1");
  EXPECT_FALSE(w.Sent().Has("B"));
}

}  // namespace
}  // namespace orvane::api
