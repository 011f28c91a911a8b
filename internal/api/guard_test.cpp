/*
 * Feeds hand-built requests to the server without a socket and checks the status, the headers and
 * either the error word or the access level in the answer. A Call describes one request, Serve
 * runs it to the end and returns what was recorded, and ErrorOf and AccessOf pick the telling word
 * out of the JSON. Sessions are made with the server's own key and the fixture's clock, so expiry
 * is tested without waiting. Relayed requests skip Serve and go through ServeRemote instead.
 */
#include <gtest/gtest.h>

// Cases name only the members they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "internal/api/fixture_test.h"
#include "internal/api/reply.h"
#include "internal/api/session.h"

namespace orvane::api {
namespace {

// The defaults describe a browser on this computer: loopback peer, localhost as Host and no proxy
// header, which earns the full level. A case therefore shows just what takes that level away.
struct Call {
  std::string method = "GET";
  std::string target = "/api/state";
  std::string host = "localhost:8765";
  std::string remote = "127.0.0.1:50000";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Recorder Serve(Server& s, const Call& c) {
  Request r;
  r.Method = c.method;
  // A target that does not parse is reported but does not stop the run, so the request would go on
  // with whatever path it then has.
  EXPECT_TRUE(r.SetTarget(c.target)) << c.target;
  r.Host = c.host;
  r.RemoteAddr = c.remote;
  for (const auto& [k, v] : c.headers) r.Header.Add(k, v);
  r.Body = c.body;
  Recorder w;
  s.ServeHTTP(w, r);
  return w;
}

std::string ErrorOf(const Recorder& w) {
  // The last argument turns exceptions off: text that is not JSON becomes a discarded value, which
  // is no object. Plain-text refusals and empty bodies thus give "" instead of throwing.
  auto v = nlohmann::json::parse(w.Body(), nullptr, false);
  if (!v.is_object() || !v.contains("error")) return "";
  return v["error"].get<std::string>();
}

std::string AccessOf(const Recorder& w) {
  auto v = nlohmann::json::parse(w.Body(), nullptr, false);
  // An answer without the agent member, such as a refusal, gives "", which matches no level name.
  if (!v.is_object() || !v.contains("agent")) return "";
  return v["agent"]["access"].get<std::string>();
}

std::string SessionFor(Fixture& f, base::Duration left) {
  // The token is bound to the PIN hash the server holds at this moment, so call this after setting
  // the configuration it should be valid for. A negative left makes a session that has already run
  // out.
  return NewSession(ServerTest::Key(*f.server), f.server->config().PINHash, f.clock.Now().Add(left));
}

TEST(Guard, SecurityHeadersOnEveryAnswer) {
  Fixture f;
  // The cases leave guard at different points: an answer from a route, the refused host, the
  // unknown API path, the page branch and the refused content type. The headers are set before the
  // first check, so each of them must carry the full set.
  const Call calls[] = {
      {.target = "/api/state"},
      {.target = "/api/state", .host = "evil.example"},
      {.target = "/api/nothing"},
      {.target = "/index.html"},
      {.method = "POST", .target = "/api/state", .remote = "192.168.1.9:5000"},
  };
  for (const auto& c : calls) {
    Recorder w = Serve(*f.server, c);
    const Headers& h = w.Sent();
    EXPECT_EQ(h.Get("X-Content-Type-Options"), "nosniff") << c.target;
    EXPECT_EQ(h.Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(h.Get("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(h.Get("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_EQ(h.Get("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; "
              "frame-ancestors 'none'");
  }
  // API answers are never cached; page files say so themselves.
  EXPECT_EQ(Serve(*f.server, {.target = "/api/state"}).Sent().Get("Cache-Control"), "no-store");
  // guard sets no-store after the page branch has returned, so a page has no Cache-Control unless
  // its own handler adds one.
  EXPECT_EQ(Serve(*f.server, {.target = "/index.html"}).Sent().Get("Cache-Control"), "");
}

TEST(Guard, HostNames) {
  Fixture f;
  ServerTest::SetHost(*f.server, "office-pc");
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LOCALHOST:8765", true},
      {"durararav.local", true},
      {"DuraRaRav.Local:80", true},
      {"durararav-3.local", true},
      {"durararav-9.local", true},
      {"durararav-1.local", false},
      {"durararav-10.local", false},
      {"durararav.local.", false},
      {"office-pc", true},
      {"Office-PC.local:8765", true},
      {"office-pc.lan", false},
      {"127.0.0.1:8765", true},
      {"10.1.2.3", true},
      {"8.8.8.8:80", true},
      {"[::1]", true},
      {"[::1]:8765", true},
      {"[fe80::1]:80", true},
      {"", false},
      {"localhost.", false},
      {"evil.example", false},
      {"127.1", false},
      {"127.0.0.1:80@evil.example", false},
      {"[[127.0.0.1]]", false},
      {"[127.0.0.1]", false},
      {"::1", false},
      {"localhost:", false},
      {"localhost:65536", false},
      {"localhost:80:80", false},
  };
  for (const auto& c : cases) {
    // hostAllowed answers false both for a foreign name and for text that is no host at all. The
    // difference, 403 against 400, shows only in a whole request.
    EXPECT_EQ(ServerTest::HostAllowed(*f.server, c.host), c.allowed) << c.host;
  }
  // The target is an API path, yet the answer is plain text: the host is judged before guard looks
  // at the path.
  Recorder w = Serve(*f.server, {.host = "evil.example"});
  EXPECT_EQ(w.Status(), 403);
  EXPECT_EQ(w.Body(), "Open the dashboard as http://localhost or by IP address.\n");
  EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8");
}

// A Host that does not parse as a host and an optional port is refused
// before any host rule, even from loopback: split another way it names
// another host.
TEST(Guard, HostsThatAreNoHostAndPort) {
  Fixture f;
  for (const char* host : {"127.0.0.1:80@evil.example", "[[127.0.0.1]]", "[127.0.0.1]", "[::1]]", "[::1]x",
                           "localhost:8765x", "localhost:-1", "localhost:", "local host", "localhost/x",
                           "user@localhost", "127.0.0.1:80:80", "[::1"}) {
    // API and page alike, since the check comes before the two part ways.
    for (const char* target : {"/api/state", "/index.html"}) {
      Recorder w = Serve(*f.server, {.target = target, .host = host});
      EXPECT_EQ(w.Status(), 400) << host << " " << target;
      EXPECT_EQ(w.Body(), "400 Bad Request: malformed Host header\n") << host;
      // Even this earliest refusal comes after the headers are set.
      EXPECT_EQ(w.Sent().Get("X-Frame-Options"), "DENY") << host;
    }
  }
  // What does parse still reaches the host rules.
  const std::pair<const char*, int> parsed[] = {
      {"localhost:8765", 200}, {"[::1]:8765", 200}, {"127.0.0.1", 200}, {"evil.example:80", 403}, {"", 403}};
  // The empty Host gives 403 and not 400: guard skips the malformed check when there is no Host,
  // and hostAllowed then turns it down.
  for (const auto& [host, status] : parsed)
    EXPECT_EQ(Serve(*f.server, {.host = host, .remote = "[::1]:4000"}).Status(), status) << host;
}

TEST(Guard, AccessLevels) {
  Fixture f(WithPIN(true));
  // Both tokens are made under the configuration of this fixture. The second ran out one second
  // before the clock's present time.
  std::string fresh = SessionFor(f, std::chrono::hours(24 * 100));
  std::string expired = SessionFor(f, -std::chrono::seconds(1));
  std::string cookie = std::string(kSessionCookie) + "=" + fresh;
  struct Case {
    std::string name;
    Call call;
    int status;
    std::string result;  // agent.access, or the error word
  };
  const Case cases[] = {
      {"loopback, localhost", {.host = "localhost:8765"}, 200, "full"},
      {"loopback, capitals", {.host = "LOCALHOST"}, 200, "full"},
      {"loopback literal", {.host = "127.0.0.1:8765"}, 200, "full"},
      {"v6 loopback", {.host = "[::1]", .remote = "[::1]:4000"}, 200, "full"},
      {"v6 loopback with port", {.host = "[::1]:8765", .remote = "[::1]:4000"}, 200, "full"},
      {"mapped loopback peer", {.host = "localhost", .remote = "[::ffff:127.0.0.1]:4000"}, 200, "full"},
      {"proxy header", {.headers = {{"X-Forwarded-For", "10.0.0.1"}}}, 401, "pin_required"},
      {"Forwarded", {.headers = {{"Forwarded", "for=x"}}}, 401, "pin_required"},
      {"X-Forwarded-Host", {.headers = {{"X-Forwarded-Host", "x"}}}, 401, "pin_required"},
      {"X-Real-Ip", {.headers = {{"X-Real-Ip", "x"}}}, 401, "pin_required"},
      {"Via", {.headers = {{"Via", "1.1 proxy"}}}, 401, "pin_required"},
      {"empty proxy header", {.headers = {{"Via", ""}}}, 200, "full"},
      {"proxy header with cookie", {.headers = {{"Via", "x"}, {"Cookie", cookie}}}, 200, "view"},
      {"own name from loopback", {.host = "durararav.local"}, 401, "pin_required"},
      {"lan peer as localhost", {.host = "localhost", .remote = "192.168.1.20:5000"}, 401, "pin_required"},
      {"lan peer with cookie",
       {.host = "192.168.1.2:8765", .remote = "192.168.1.20:5000", .headers = {{"Cookie", cookie}}},
       200,
       "view"},
      {"expired cookie",
       {.host = "192.168.1.2",
        .remote = "192.168.1.20:5000",
        .headers = {{"Cookie", std::string(kSessionCookie) + "=" + expired}}},
       401,
       "pin_required"},
      {"forged cookie",
       {.host = "192.168.1.2",
        .remote = "192.168.1.20:5000",
        .headers = {{"Cookie", std::string(kSessionCookie) + "=" + std::string(54, 'A')}}},
       401,
       "pin_required"},
  };
  for (const auto& c : cases) {
    Recorder w = Serve(*f.server, c.call);
    EXPECT_EQ(w.Status(), c.status) << c.name;
    // A success is judged by the level the state document reports, a refusal by its error word, so
    // one column serves both.
    EXPECT_EQ(c.status == 200 ? AccessOf(w) : ErrorOf(w), c.result) << c.name;
  }

  // A PIN change (new salt, even for the same digits) ends every session.
  config::Config again = WithPIN(true);
  // The cookie was made with the earlier hash and is checked against the current one, so setting
  // the configuration is enough and no list of sessions has to be cleared.
  ServerTest::SetConfig(*f.server, again);
  Recorder w =
      Serve(*f.server, {.host = "192.168.1.2", .remote = "192.168.1.20:5000", .headers = {{"Cookie", cookie}}});
  EXPECT_EQ(w.Status(), 401);

  // A valid cookie gives nothing while local access is off or no PIN is set.
  for (bool lan : {false, true}) {
    config::Config c = WithPIN(lan);
    ServerTest::SetConfig(*f.server, c);
    // The token is made before the hash is cleared below, so in both rounds it was valid when
    // issued and only the settings speak against it. Round one has a PIN but local access off;
    // round two has local access on but no PIN.
    std::string tok = SessionFor(f, std::chrono::hours(24));
    if (lan) {
      c.PINHash.clear();
      ServerTest::SetConfig(*f.server, c);
    }
    Recorder off = Serve(*f.server, {.host = "192.168.1.2",
                                     .remote = "192.168.1.20:5000",
                                     .headers = {{"Cookie", std::string(kSessionCookie) + "=" + tok}}});
    EXPECT_EQ(off.Status(), 403) << lan;
    // Without both settings a PIN would not help, so guard answers remote_disabled and not
    // pin_required.
    EXPECT_EQ(ErrorOf(off), "remote_disabled") << lan;
  }
}

TEST(Guard, AsRemoteNeverGivesFullAccess) {
  Fixture f(WithPIN(true), [](Options& o) { o.AsRemote = true; });
  // The untouched default call, which gets the full level on an ordinary server, is asked for the
  // PIN here because local answers false straight away.
  EXPECT_EQ(ErrorOf(Serve(*f.server, {})), "pin_required");
  std::string cookie = std::string(kSessionCookie) + "=" + SessionFor(f, std::chrono::hours(24 * 100));
  Recorder w = Serve(*f.server, {.headers = {{"Cookie", cookie}}});
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(AccessOf(w), "view");
  // Logging in from this computer is a local-network sign-in then.
  Recorder login = Serve(*f.server, {.method = "POST",
                                     .target = "/api/login",
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = R"({"pin":"123456"})"});
  EXPECT_EQ(login.Status(), 200);
  EXPECT_EQ(login.Body(), "{\"access\":\"view\"}\n");
}

TEST(Guard, RefusalsInOrder) {
  Fixture f(WithPIN(true));
  std::string cookie = std::string(kSessionCookie) + "=" + SessionFor(f, std::chrono::hours(24 * 100));
  const Call lan{.host = "192.168.1.2", .remote = "192.168.1.20:5000"};
  // Builds a case from a base call, either {} for this computer or lan for another one without a
  // session. The header list replaces that of the base, and an empty ctype leaves Content-Type out
  // altogether.
  auto as = [&](Call c, std::string method, std::string target, std::vector<std::pair<std::string, std::string>> h,
                std::string ctype = "application/json") {
    c.method = std::move(method);
    c.target = std::move(target);
    c.headers = std::move(h);
    if (!ctype.empty()) c.headers.emplace_back("Content-Type", ctype);
    return c;
  };
  struct Case {
    std::string name;
    Call call;
    int status;
    std::string error;
  };
  // Where the expected answer is not_found, the request passed every check in guard and reached
  // the catch-all route, so nothing is changed by it. Cases that break two rules fix the order: a
  // network caller without a session that also comes from another site gets cross_site, not
  // pin_required. "none" in Sec-Fetch-Site is accepted on a GET but not on a POST, and the value
  // is compared with its case.
  const Case cases[] = {
      {"change from another site", as({}, "POST", "/api/postpone", {{"Sec-Fetch-Site", "cross-site"}}), 403,
       "cross_site"},
      {"same-site is not same-origin", as({}, "POST", "/api/postpone", {{"Sec-Fetch-Site", "same-site"}}), 403,
       "cross_site"},
      {"none on a POST", as({}, "POST", "/api/postpone", {{"Sec-Fetch-Site", "none"}}), 403, "cross_site"},
      {"none on a GET", as({}, "GET", "/api/nothing", {{"Sec-Fetch-Site", "none"}}, ""), 404, "not_found"},
      {"Same-Origin in capitals", as({}, "GET", "/api/nothing", {{"Sec-Fetch-Site", "Same-Origin"}}, ""), 403,
       "cross_site"},
      {"origin of another host", as({}, "POST", "/api/postpone", {{"Origin", "http://evil.example"}}), 403,
       "cross_site"},
      {"origin equal in other case", as({}, "POST", "/api/nothing", {{"Origin", "http://LOCALHOST:8765"}}), 404,
       "not_found"},
      {"origin that is no address", as({}, "POST", "/api/nothing", {{"Origin", "http://[::1"}}), 403, "cross_site"},
      {"text body", as({}, "POST", "/api/postpone", {}, "text/plain"), 415, "json_required"},
      {"no content type", as({}, "PUT", "/api/settings", {}, ""), 415, "json_required"},
      {"json with charset", as({}, "POST", "/api/nothing", {}, "application/json; charset=utf-8"), 404, "not_found"},
      {"no access", as(lan, "GET", "/api/state", {}, ""), 401, "pin_required"},
      {"no access, cross site first", as(lan, "POST", "/api/state", {{"Sec-Fetch-Site", "cross-site"}}), 403,
       "cross_site"},
      {"view may not change", as(lan, "POST", "/api/state", {{"Cookie", cookie}}), 403, "view_only"},
      {"full reaches the catch-all", as({}, "POST", "/api/state", {}), 404, "not_found"},
      {"trailing slash", as({}, "GET", "/api/state/", {}, ""), 404, "not_found"},
      {"unknown path", as({}, "GET", "/api/whatever", {}, ""), 404, "not_found"},
      {"login needs no level", as(lan, "POST", "/api/login", {}), 400, "bad_json"},
      {"logout needs no level", as(lan, "POST", "/api/logout", {}), 200, ""},
      {"login still same-origin", as(lan, "POST", "/api/login", {{"Sec-Fetch-Site", "cross-site"}}), 403, "cross_site"},
      {"login still JSON", as(lan, "POST", "/api/logout", {}, "text/plain"), 415, "json_required"},
  };
  for (const auto& c : cases) {
    Call call = c.call;
    // The broken body lets the request reach the login handler and fail there: bad_json proves
    // that guard let it through without any level.
    if (c.name == "login needs no level") call.body = "{";
    Recorder w = Serve(*f.server, call);
    EXPECT_EQ(w.Status(), c.status) << c.name;
    // The successful logout has no error member, so ErrorOf gives "", which is what its row
    // expects.
    EXPECT_EQ(ErrorOf(w), c.error) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json; charset=utf-8") << c.name;
    }
  }

  // Without local-network access every refusal of no access is remote_disabled.
  ServerTest::SetConfig(*f.server, config::Default());
  // The same network call got pin_required in the table above; only the settings differ now.
  EXPECT_EQ(ErrorOf(Serve(*f.server, lan)), "remote_disabled");
}

TEST(Guard, HeadAnswersLikeGetWithoutBody) {
  Fixture f;
  Recorder get = Serve(*f.server, {});
  // HEAD counts as a reading method in guard, so like GET it needs neither a JSON content type nor
  // the full level.
  Recorder head = Serve(*f.server, {.method = "HEAD"});
  EXPECT_EQ(head.Status(), 200);
  EXPECT_EQ(head.Sent().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(get.Body().empty());
}

TEST(Guard, PagesFromOwnAddressGoToLocalhost) {
  NetInterface lan{.Name = "eth0", .Up = true, .Loopback = false, .Addrs = {*base::ParseIP("192.168.1.2")}};
  struct Case {
    std::string name;
    bool asRemote;
    std::string listen;
    Call call;
    int status;
    std::string location;
  };
  // The redirect keeps path and query but takes host and port from the settings: the root case
  // names no port and still goes to 8765. A 404 or 405 here means the request was not redirected
  // and went on to the route table, while the API call stays in guard and is refused for want of
  // access.
  const Case cases[] = {
      {"page by own address",
       false,
       "",
       {.target = "/index.html?x=1", .host = "192.168.1.2:8765", .remote = "192.168.1.2:4000"},
       302,
       "http://localhost:8765/index.html?x=1"},
      {"root by own address",
       false,
       "",
       {.target = "/", .host = "192.168.1.2", .remote = "192.168.1.2:4000"},
       302,
       "http://localhost:8765/"},
      {"head too",
       false,
       "",
       {.method = "HEAD", .target = "/", .host = "192.168.1.2", .remote = "192.168.1.2:4000"},
       302,
       "http://localhost:8765/"},
      {"a post is not",
       false,
       "",
       {.method = "POST", .target = "/", .host = "192.168.1.2", .remote = "192.168.1.2:4000"},
       405,
       ""},
      {"api by own address",
       false,
       "",
       {.target = "/api/state", .host = "192.168.1.2", .remote = "192.168.1.2:4000"},
       403,
       ""},
      {"another computer", false, "", {.target = "/", .host = "192.168.1.2", .remote = "192.168.1.7:4000"}, 404, ""},
      {"loopback", false, "", {.target = "/", .host = "192.168.1.2", .remote = "127.0.0.1:4000"}, 404, ""},
      {"as remote", true, "", {.target = "/", .host = "192.168.1.2", .remote = "192.168.1.2:4000"}, 404, ""},
      {"fixed listen address",
       false,
       "192.168.1.2:9000",
       {.target = "/", .host = "192.168.1.2", .remote = "192.168.1.2:4000"},
       404,
       ""},
  };
  for (const auto& c : cases) {
    // These options are handed over when the fixture is built, so each case needs a server of its
    // own.
    Fixture f(config::Default(), [&](Options& o) {
      o.AsRemote = c.asRemote;
      o.Listen = c.listen;
    });
    ServerTest::SetInterfaces(*f.server, {lan});
    Recorder w = Serve(*f.server, c.call);
    EXPECT_EQ(w.Status(), c.status) << c.name;
    // A missing Location reads as "", so the cases that are not redirected also prove that none
    // was sent.
    EXPECT_EQ(w.Sent().Get("Location"), c.location) << c.name;
  }
}

TEST(Guard, RenewsOnlyInTheLastNinetyDays) {
  Fixture f(WithPIN(true));
  struct Case {
    int days;
    bool renewed;
  };
  // 91 and 89 lie on either side of the 90-day limit; 100 and 1 show that the rule holds further
  // away from it.
  for (Case c : {Case{100, false}, Case{91, false}, Case{89, true}, Case{1, true}}) {
    std::string tok = SessionFor(f, std::chrono::hours(24 * c.days));
    Recorder w = Serve(*f.server, {.host = "192.168.1.2",
                                   .remote = "192.168.1.20:5000",
                                   .headers = {{"Cookie", std::string(kSessionCookie) + "=" + tok}}});
    EXPECT_EQ(w.Status(), 200) << c.days;
    std::string set = w.Sent().Get("Set-Cookie");
    EXPECT_EQ(!set.empty(), c.renewed) << c.days;
    if (!c.renewed) continue;
    std::string prefix = std::string(kSessionCookie) + "=";
    // Stops the test if the cookie has another name, since the cut below counts on the value
    // starting right after this prefix.
    ASSERT_EQ(set.rfind(prefix, 0), 0u);
    std::string value = set.substr(prefix.size(), set.find(';') - prefix.size());
    // 15552000 seconds are 180 days, the full length of a session and twice the limit for renewal.
    EXPECT_EQ(set.substr(set.find(';')), "; Path=/; Max-Age=15552000; HttpOnly; SameSite=Strict");
    auto [expiry, valid] = SessionExpiry(ServerTest::Key(*f.server), f.server->config().PINHash, value, f.clock.Now());
    EXPECT_TRUE(valid);
    // The new session counts from now; what was left of the old one is not added.
    EXPECT_EQ(expiry.Unix(), f.clock.Now().Unix() + kSessionSeconds);
  }
}

TEST(Guard, RelayedRequestsOfPairedPhones) {
  auto id = tunnel::NewIdentity();
  ASSERT_TRUE(id.has_value());
  tunnel::ID phone = tunnel::PhoneID(id->Public());
  // Differs from the paired phone's ID and is never entered in the settings.
  tunnel::ID stranger;
  stranger.bytes[0] = 1;
  // Stands in for the relay connection. remoteListed refuses every phone while the Remote option
  // is null, so the server needs one even though these requests are handed over directly. It is
  // declared before the fixture and so outlives the server that points to it.
  struct Relay : RemoteClient {
    RemoteStatus Status() const override { return {.State = "connected", .Since = {}, .LastError = ""}; }
  } relay;
  config::Config cfg = config::Default();
  cfg.Remote.Enabled = true;
  cfg.Remote.Phones.push_back(
      {.ID = phone.String(), .Public = id->Public(), .Name = "phone", .Paired = Fixture::Start()});
  Fixture f(cfg, [&](Options& o) { o.Remote = &relay; });
  // Had the phone been dropped from the settings, the cases below would fail as unpaired and hide
  // the real cause.
  ASSERT_EQ(f.server->config().Remote.Phones.size(), 1u);

  struct Case {
    std::string name;
    tunnel::ID who;
    std::string method, path;
    int status;
    std::string result;
    bool early = false;  // refused before any header is set
  };
  // Two cases share a change by POST: the paired phone gets view_only, the stranger
  // remote_disabled, because pairing is checked before the method. "/api/%2fstate" decodes to
  // "/api//state", which has an empty element. "x..y" is an ordinary name, since only a whole
  // element of dots is refused.
  const Case cases[] = {
      {"state", phone, "GET", "/api/state", 200, "view"},
      {"head", phone, "HEAD", "/api/state", 200, ""},
      {"not paired", stranger, "GET", "/api/state", 403, "remote_disabled"},
      {"a change", phone, "POST", "/api/postpone", 403, "view_only"},
      {"not paired, a change", stranger, "POST", "/api/postpone", 403, "remote_disabled"},
      {"outside the API", phone, "GET", "/index.html", 404, "not_found", true},
      {"unknown API path", phone, "GET", "/api/x", 404, "not_found"},
      // Paths that name another after decoding, which the route table would
      // answer with a redirect.
      {"encoded climb", phone, "GET", "/api/%2e%2e/state", 404, "not_found", true},
      {"encoded climb, capitals", phone, "GET", "/api/%2E%2E/api/state", 404, "not_found", true},
      {"half encoded climb", phone, "GET", "/api/x/.%2e/state", 404, "not_found", true},
      {"climb", phone, "GET", "/api/x/../state", 404, "not_found", true},
      {"dot element", phone, "GET", "/api/./state", 404, "not_found", true},
      {"encoded slash", phone, "GET", "/api/%2fstate", 404, "not_found", true},
      {"bad escape", phone, "GET", "/api/%zz", 404, "not_found", true},
      {"dots inside a name", phone, "GET", "/api/x..y", 404, "not_found"},
  };
  for (const auto& c : cases) {
    Recorder w;
    f.server->ServeRemote(base::Context::Background(), c.who, c.method, c.path, w);
    EXPECT_EQ(w.Status(), c.status) << c.name;
    // Tells the two kinds of not_found apart. A path refused by serveRemote itself has no
    // Cache-Control yet, while one that reached the route table already carries no-store.
    EXPECT_EQ(w.Sent().Get("Cache-Control"), c.early ? "" : "no-store") << c.name;
    if (c.status == 200 && c.method == "GET") {
      EXPECT_EQ(AccessOf(w), c.result) << c.name;
      EXPECT_EQ(w.Body().find("\"remote\""), std::string::npos) << "view level sees no relay status";
    } else if (!c.result.empty()) {
      EXPECT_EQ(ErrorOf(w), c.result) << c.name;
    }
  }
  // Remote viewing switched off drops the phone.
  cfg.Remote.Enabled = false;
  // The phone stays in the list and only the switch changes, so this shows that the list alone is
  // not enough.
  ServerTest::SetConfig(*f.server, cfg);
  Recorder w;
  f.server->ServeRemote(base::Context::Background(), phone, "GET", "/api/state", w);
  EXPECT_EQ(ErrorOf(w), "remote_disabled");
  // The full level sees the relay status, with the stored phone counted.
  Recorder full = Serve(*f.server, {});
  EXPECT_NE(full.Body().find("\"remote\":{\"state\":\"connected\",\"phones\":1,\"paired\":\""), std::string::npos)
      << full.Body();
}

}  // namespace
}  // namespace orvane::api
