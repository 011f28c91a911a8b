/*
 * Drives sign-in and sign-out through the server's ServeHTTP, with requests that by default come
 * from another device on the local network. The fixture's clock moves only where a test advances
 * it, so locks of many minutes run out at once and retry times can be compared exactly. Answers
 * are checked by status and body, and where it matters by the log lines and the Set-Cookie header
 * too. Within one fixture the count of wrong PINs carries over from request to request, so the
 * order of the steps in a test matters.
 */
#include <gtest/gtest.h>

#include "internal/api/fixture_test.h"
#include "internal/api/reply.h"
#include "internal/api/session.h"

namespace orvane::api {
namespace {

Recorder Login(Fixture& f, const std::string& body, const std::string& remote = "192.168.1.20:5000",
               const std::string& host = "192.168.1.2:8765") {
  Request r;
  r.Method = "POST";
  EXPECT_TRUE(r.SetTarget("/api/login"));
  r.Host = host;
  r.RemoteAddr = remote;
  r.Header.Set("Content-Type", "application/json");
  r.Body = body;
  Recorder w;
  f.server->ServeHTTP(w, r);
  return w;
}

nlohmann::json Body(const Recorder& w) { return nlohmann::json::parse(w.Body()); }

TEST(Login, LockoutGrowsWithWrongPINs) {
  EXPECT_EQ(lockFor(1), base::Duration(0));
  EXPECT_EQ(lockFor(4), base::Duration(0));
  struct Step {
    int64_t n;
    int64_t secs;
  };
  // Each step doubles up to 480 s at the ninth; the tenth would be 960 s and is held at 900, as
  // are all later ones.
  for (Step s : {Step{5, 30}, Step{6, 60}, Step{7, 120}, Step{8, 240}, Step{9, 480}, Step{10, 900}, Step{11, 900},
                 Step{40, 900}}) {
    EXPECT_EQ(lockFor(s.n), std::chrono::seconds(s.secs)) << s.n;
  }

  Fixture f(WithPIN());
  const std::string wrong = R"({"pin":"000000"})";
  struct Want {
    int64_t tries, retry;
  };
  // The tries left are five less the wrong PINs so far, so the first answer says 4 and the fourth
  // says 1, still without a lock.
  for (Want want : {Want{4, 0}, Want{3, 0}, Want{2, 0}, Want{1, 0}}) {
    Recorder w = Login(f, wrong);
    ASSERT_EQ(w.Status(), 401);
    auto b = Body(w);
    EXPECT_EQ(b["error"], "wrong_pin");
    EXPECT_EQ(b["triesLeft"], want.tries);
    EXPECT_EQ(b["retryAfter"], want.retry);
  }
  // The event is noted only together with a lock, so the fourth wrong PIN leaves just its log
  // line.
  EXPECT_FALSE(f.log.Has("event: signin_locked 192.168.1.20, 4 wrong PINs"));
  Recorder fifth = Login(f, wrong);
  ASSERT_EQ(fifth.Status(), 401);
  EXPECT_EQ(Body(fifth)["triesLeft"], 0);
  EXPECT_EQ(Body(fifth)["retryAfter"], 30);
  EXPECT_TRUE(f.log.Has("dashboard: wrong PIN from 192.168.1.20 (5 in a row)"));
  EXPECT_TRUE(f.log.Has("event: signin_locked 192.168.1.20, 5 wrong PINs"));

  // Locked: even the right PIN is not looked at.
  f.clock.Advance(std::chrono::milliseconds(500));
  Recorder locked = Login(f, R"({"pin":"123456"})");
  ASSERT_EQ(locked.Status(), 429);
  EXPECT_EQ(Body(locked)["error"], "locked");
  // Of the 30 s, 29.5 are left; they are cut to 29 and one is added, which gives 30 again.
  EXPECT_EQ(Body(locked)["retryAfter"], 30);
  EXPECT_EQ(locked.Sent().Get("Retry-After"), "30");
  EXPECT_FALSE(locked.Sent().Has("Set-Cookie"));

  // Once the time is up the next wrong PIN locks at once for longer.
  f.clock.Advance(std::chrono::seconds(30));
  // In all 30.5 s have passed since the fifth wrong PIN, so the lock is over, but the count still
  // stands at five and this one makes six.
  Recorder sixth = Login(f, wrong);
  EXPECT_EQ(Body(sixth)["retryAfter"], 60);
  for (int n = 7; n <= 10; ++n) {
    // Longer than the 15 minutes a lock can last, so each attempt is looked at and counted instead
    // of being answered with 429.
    f.clock.Advance(std::chrono::minutes(16));
    Recorder w = Login(f, wrong);
    // The duration counts nanoseconds; dividing by 1000000000 gives the seconds of the answer.
    EXPECT_EQ(Body(w)["retryAfter"], lockFor(n).count() / 1000000000) << n;
  }
  f.clock.Advance(std::chrono::minutes(16));
  EXPECT_EQ(Body(Login(f, wrong))["retryAfter"], 900);

  // A right PIN clears the count.
  f.clock.Advance(std::chrono::minutes(16));
  Recorder ok = Login(f, R"({"pin":"123456"})");
  ASSERT_EQ(ok.Status(), 200);
  EXPECT_EQ(ok.Body(), "{\"access\":\"view\"}\n");
  // Counted as the first in a row again: without the reset it would be the twelfth and lock for
  // 900 s.
  Recorder again = Login(f, wrong);
  EXPECT_EQ(Body(again)["triesLeft"], 4);
  EXPECT_EQ(Body(again)["retryAfter"], 0);
}

TEST(Login, NothingTypedCostsNoTry) {
  Fixture f(WithPIN());
  // An empty string, null, a missing member and an empty body all end as an empty PIN.
  for (const char* body : {R"({"pin":""})", R"({"pin":null})", "{}", ""}) {
    SCOPED_TRACE(body);
    // Six rounds are one more than it takes to lock, so if these attempts were counted, a 429
    // would show up here.
    for (int i = 0; i < 6; ++i) {
      Recorder w = Login(f, body);
      ASSERT_EQ(w.Status(), 400);
      EXPECT_EQ(w.Body(), "{\"error\":\"invalid\",\"field\":\"pin\"}\n");
    }
  }
  EXPECT_FALSE(f.log.Has("dashboard: wrong PIN from 192.168.1.20 (1 in a row)"));
  Recorder wrong = Login(f, R"({"pin":"000000"})");
  ASSERT_EQ(wrong.Status(), 401);
  EXPECT_EQ(Body(wrong)["triesLeft"], 4);
  EXPECT_TRUE(f.log.Has("dashboard: wrong PIN from 192.168.1.20 (1 in a row)"));
}

TEST(Login, RightPINSetsTheSessionCookie) {
  Fixture f(WithPIN());
  // The member name is in capitals on purpose of the check: it must be accepted just like "pin".
  Recorder w = Login(f, R"({"PIN":"123456"})");
  ASSERT_EQ(w.Status(), 200);
  std::string set = w.Sent().Get("Set-Cookie");
  std::string prefix = std::string(kSessionCookie) + "=";
  ASSERT_EQ(set.rfind(prefix, 0), 0u) << set;
  size_t semi = set.find(';');
  // The Max-Age of 15552000 s is 180 days.
  EXPECT_EQ(set.substr(semi), "; Path=/; Max-Age=15552000; HttpOnly; SameSite=Strict");
  std::string token = set.substr(prefix.size(), semi - prefix.size());
  EXPECT_EQ(token.size(), 54u);
  auto [expiry, valid] = SessionExpiry(ServerTest::Key(*f.server), f.server->config().PINHash, token, f.clock.Now());
  EXPECT_TRUE(valid);
  // The expiry inside the token must match the cookie's Max-Age, so that both end at the same
  // moment.
  EXPECT_EQ(expiry.Unix(), f.clock.Now().Unix() + kSessionSeconds);

  // The cookie opens the API at view level.
  Request r;
  r.Method = "GET";
  ASSERT_TRUE(r.SetTarget("/api/state"));
  r.Host = "192.168.1.2:8765";
  r.RemoteAddr = "192.168.1.20:5000";
  r.Header.Add("Cookie", prefix + token);
  Recorder state;
  f.server->ServeHTTP(state, r);
  EXPECT_EQ(state.Status(), 200);
}

TEST(Login, WhenSignInIsNotPossible) {
  struct Case {
    std::string name;
    config::Config cfg;
    std::string body, remote, host;
    int status;
    std::string answer;
  };
  config::Config noLAN = WithPIN(false);
  // The cases also pin down the order of the checks: a body that does not parse gives 400 even
  // from this computer, while a well-formed one from there gets full access whatever PIN it holds.
  const Case cases[] = {
      {"this computer, no PIN", config::Default(), R"({"pin":"1"})", "127.0.0.1:5000", "localhost:8765", 200,
       "{\"access\":\"full\"}\n"},
      {"this computer, empty body", WithPIN(), "", "[::1]:5000", "[::1]:8765", 200, "{\"access\":\"full\"}\n"},
      {"local access off", noLAN, R"({"pin":"123456"})", "192.168.1.20:5000", "192.168.1.2", 403,
       "{\"error\":\"remote_disabled\"}\n"},
      {"no PIN", config::Default(), R"({"pin":"123456"})", "192.168.1.20:5000", "192.168.1.2", 403,
       "{\"error\":\"remote_disabled\"}\n"},
      {"bad body", WithPIN(), R"({"pin":123456})", "192.168.1.20:5000", "192.168.1.2", 400,
       "{\"error\":\"bad_json\"}\n"},
      {"unknown member", WithPIN(), R"({"pin":"1","x":1})", "127.0.0.1:5000", "localhost", 400,
       "{\"error\":\"bad_json\"}\n"},
  };
  for (const auto& c : cases) {
    Fixture f(c.cfg);
    Recorder w = Login(f, c.body, c.remote, c.host);
    EXPECT_EQ(w.Status(), c.status) << c.name;
    EXPECT_EQ(w.Body(), c.answer) << c.name;
  }
}

TEST(Login, LogoutDeletesTheCookie) {
  Fixture f(WithPIN());
  Request r;
  r.Method = "POST";
  ASSERT_TRUE(r.SetTarget("/api/logout"));
  r.Host = "192.168.1.2";
  r.RemoteAddr = "192.168.1.20:5000";
  r.Header.Set("Content-Type", "application/json");
  // Sign-out does not read its body, so text that is not JSON must do no harm.
  r.Body = "anything";
  Recorder w;
  f.server->ServeHTTP(w, r);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Body(), "{\"ok\":true}\n");
  // The handler's maximum age of -1 is sent as Max-Age=0, which makes the browser drop the cookie.
  EXPECT_EQ(w.Sent().Get("Set-Cookie"), "orvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace orvane::api
