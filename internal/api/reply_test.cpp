/*
 * Runs the JSON answers, the body reader and the address helpers on data built in memory. A
 * Request is filled by hand, the function under test writes into a Recorder, and the status,
 * headers and body it holds are compared afterwards; no test opens a socket. Most checks are
 * tables of inputs and expected results, and a failing row is found by the name or input streamed
 * into the expectation. Interface lists are made by hand too, so the results do not depend on the
 * computer that runs the tests.
 */
#include "internal/api/reply.h"

#include <gtest/gtest.h>

// Cases name only the members they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvane::api {
namespace {

// One body a row, read with the same three members. A refusal must leave status 400 and the
// bad_json answer; a success must write nothing, so that the caller can still answer. After a
// refusal the destinations are not compared, so no promise about their contents is made here.
TEST(ReadJSON, Bodies) {
  struct Case {
    std::string name;
    std::string body;
    bool ok;
    // An empty optional is expected both for a member left out and for a null one; the caller
    // cannot tell the two apart.
    std::optional<bool> on;
    std::optional<int64_t> minutes;
    std::optional<std::string> kind;
  };
  // 9 bytes before the text, 16400 of it and 2 after make 16411, so the value itself ends past the
  // limit of 16384.
  std::string big = R"({"kind":")" + std::string(16400, 'x') + R"("})";
  // The value ends at byte 16; only blanks run on, to 20016 bytes in all. The limit is on where
  // the value ends, not on the length of the body.
  std::string fits = R"({"kind":"quick"})" + std::string(20000, ' ');
  // One byte more than the limit and no value in it: refused, although a short blank body counts
  // as an empty object.
  std::string blankPast(16385, ' ');
  // Among the integer rows, 2.0 and 1e3 are refused although their values are whole, because they
  // are written as floats; 9223372036854775808 is one more than int64_t can hold.
  const Case cases[] = {
      {"empty body", "", true, {}, {}, {}},
      {"white space", " \r\n\t", true, {}, {}, {}},
      {"null", "null", true, {}, {}, {}},
      {"empty object", "{}", true, {}, {}, {}},
      {"members", R"({"on":true,"minutes":5,"kind":"quick"})", true, true, 5, "quick"},
      {"names in capitals", R"({"ON":false,"Minutes":1})", true, false, 1, {}},
      {"exact name wins", R"({"Kind":"a","kind":"b"})", true, {}, {}, "b"},
      {"null member is absent", R"({"on":null})", true, {}, {}, {}},
      {"white space after the value", "{\"on\":true} \r\n", true, true, {}, {}},
      {"trailing text", R"({"on":true} and more)", false, {}, {}, {}},
      {"second value", R"({"on":true}{"on":false})", false, {}, {}, {}},
      {"second empty object", "{} {}", false, {}, {}, {}},
      {"null then more", "null 1", false, {}, {}, {}},
      {"value fits, body longer", fits, true, {}, {}, "quick"},
      {"value fits, text past the limit", fits + "x", false, {}, {}, {}},
      {"unknown member", R"({"on":true,"other":1})", false, {}, {}, {}},
      {"unknown null member", R"({"other":null})", false, {}, {}, {}},
      {"wrong type", R"({"on":"yes"})", false, {}, {}, {}},
      {"float for an integer", R"({"minutes":2.0})", false, {}, {}, {}},
      {"exponent for an integer", R"({"minutes":1e3})", false, {}, {}, {}},
      {"integer out of range", R"({"minutes":9223372036854775808})", false, {}, {}, {}},
      {"array", "[1]", false, {}, {}, {}},
      {"number", "5", false, {}, {}, {}},
      {"malformed", R"({"on":)", false, {}, {}, {}},
      {"past the limit", big, false, {}, {}, {}},
      {"only white space past the limit", blankPast, false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // Request, recorder and destinations are new for each row, so no value of an earlier body can
    // pass for a result of this one.
    Request r;
    r.Body = c.body;
    Recorder w;
    std::optional<bool> on;
    std::optional<int64_t> minutes;
    std::optional<std::string> kind;
    bool ok = readJSON(w, r, {{"on", &on}, {"minutes", &minutes}, {"kind", &kind}});
    EXPECT_EQ(ok, c.ok) << c.name;
    if (!ok) {
      EXPECT_EQ(w.Status(), 400) << c.name;
      EXPECT_EQ(w.Body(), "{\"error\":\"bad_json\"}\n") << c.name;
      continue;
    }
    EXPECT_EQ(w.Body(), "") << c.name;
    EXPECT_EQ(on, c.on) << c.name;
    EXPECT_EQ(minutes, c.minutes) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
  // A body the server cut short holds bytes nobody has seen: never taken.
  Request r;
  // The flag alone must refuse: the three bodies below would otherwise read as an empty object,
  // and no member is asked for that could fail.
  r.BodyTooLarge = true;
  for (const char* held : {"{}", "", " "}) {
    r.Body = held;
    Recorder w;
    EXPECT_FALSE(readJSON(w, r, {})) << held;
  }
}

// A list takes strings only, so the number in the second body refuses it. A raw member keeps its
// nested value whole, whatever its shape.
TEST(ReadJSON, ListsAndRawValues) {
  Request r;
  r.Body = R"({"ids":["a","b"],"protect":{"enabled":true,"x":[1]}})";
  Recorder w;
  std::optional<std::vector<std::string>> ids;
  std::optional<nlohmann::json> protect;
  ASSERT_TRUE(readJSON(w, r, {{"ids", &ids}, {"protect", &protect}}));
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  // ASSERT rather than EXPECT, because the next check dereferences the optional.
  ASSERT_TRUE(protect.has_value());
  EXPECT_EQ(protect->dump(), R"({"enabled":true,"x":[1]})");
  r.Body = R"({"ids":[1]})";
  EXPECT_FALSE(readJSON(w, r, {{"ids", &ids}}));
}

TEST(WriteJSON, TypeLineFeedAndEscapes) {
  Recorder w;
  w.Header().Set("Content-Type", "text/html");
  base::JsonWriter doc;
  doc.Object().Field("error", "<b>&</b>").End();
  writeJSON(w, 418, doc);
  EXPECT_EQ(w.Status(), 418);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.Body(), "{\"error\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}\n");

  Recorder f;
  failField(f, "minutes");
  EXPECT_EQ(f.Status(), 400);
  EXPECT_EQ(f.Body(), "{\"error\":\"invalid\",\"field\":\"minutes\"}\n");
}

TEST(Addresses, LoopbackHostAndOwnAddress) {
  struct Case {
    const char* remote;
    bool loopback;
  };
  for (Case c :
       {Case{"127.0.0.1:1", true}, Case{"127.9.9.9:1", true}, Case{"[::1]:1", true}, Case{"[::ffff:127.0.0.1]:1", true},
        Case{"10.0.0.1:1", false}, Case{"127.0.0.1", false}, Case{"localhost:1", false}, Case{"remote", false}}) {
    EXPECT_EQ(isLoopback(c.remote), c.loopback) << c.remote;
  }
  struct Host {
    const char* host;
    bool loopback;
    const char* part;
  };
  // hostPart only trims and judges nothing: it strips the brackets around a name as well, and it
  // keeps a final dot, which is why "localhost." is not taken for loopback.
  for (Host h : {Host{"localhost", true, "localhost"}, Host{"LocalHost:80", true, "localhost"},
                 Host{"127.0.0.1:8765", true, "127.0.0.1"}, Host{"[::1]", true, "::1"}, Host{"[::1]:8765", true, "::1"},
                 Host{"::1", true, "::1"}, Host{"10.0.0.1", false, "10.0.0.1"}, Host{"localhost.", false, "localhost."},
                 Host{"[DURARARAV.local]:80", false, "durararav.local"}}) {
    EXPECT_EQ(loopbackHost(h.host), h.loopback) << h.host;
    EXPECT_EQ(hostPart(h.host), h.part) << h.host;
  }
  std::vector<NetInterface> ifs = {
      {.Name = "lo", .Up = true, .Loopback = true, .Addrs = {*base::ParseIP("127.0.0.1")}},
      {.Name = "eth0",
       .Up = true,
       .Loopback = false,
       .Addrs = {*base::ParseIP("192.168.1.2"), *base::ParseIP("fe80::1")}},
  };
  // fromHere takes the Result itself, so a failed interface listing can be passed on as it is; it
  // then answers false, as the last check shows.
  base::Result<std::vector<NetInterface>> list = ifs;
  EXPECT_TRUE(fromHere("192.168.1.2:4000", list));
  EXPECT_TRUE(fromHere("[::ffff:192.168.1.2]:4000", list));
  EXPECT_TRUE(fromHere("[fe80::1]:4000", list));
  EXPECT_FALSE(fromHere("192.168.1.3:4000", list));
  EXPECT_FALSE(fromHere("192.168.1.2", list));
  EXPECT_FALSE(fromHere("192.168.1.2:4000", base::Fail(base::Error::New("no list"))));
}

TEST(Addresses, PrivateIPv4) {
  std::vector<NetInterface> ifs = {
      {.Name = "lo", .Up = true, .Loopback = true, .Addrs = {*base::ParseIP("127.0.0.1")}},
      {.Name = "eth0",
       .Up = true,
       .Loopback = false,
       .Addrs = {*base::ParseIP("192.168.1.2"), *base::ParseIP("8.8.8.8"), *base::ParseIP("172.31.0.1"),
                 *base::ParseIP("172.32.0.1"), *base::ParseIP("::ffff:10.1.2.3"), *base::ParseIP("fd00::1")}},
      {.Name = "down", .Up = false, .Loopback = false, .Addrs = {*base::ParseIP("10.9.9.9")}},
  };
  EXPECT_EQ(PrivateIPv4(ifs), (std::vector<std::string>{"192.168.1.2", "172.31.0.1", "10.1.2.3"}));
}

TEST(Addresses, SameOrigin) {
  struct Case {
    const char* site;  // nullptr: no header
    const char* origin;
    bool unsafe;
    bool ok;
  };
  // The Sec-Fetch-Site value is compared with its case, the host in Origin without. The port
  // counts: an Origin without one does not match localhost:8765.
  const Case cases[] = {
      {nullptr, nullptr, true, true},
      {"", "", true, true},
      {"same-origin", nullptr, true, true},
      {"none", nullptr, false, true},
      {"none", nullptr, true, false},
      {"same-site", nullptr, false, false},
      {"cross-site", nullptr, false, false},
      {"SAME-ORIGIN", nullptr, false, false},
      {nullptr, "http://localhost:8765", true, true},
      {nullptr, "http://LOCALHOST:8765", true, true},
      {nullptr, "http://localhost", true, false},
      {nullptr, "http://evil.example:8765", true, false},
      {nullptr, "null", true, false},
      {nullptr, "http://[::1", true, false},
      {nullptr, "http://localhost:x", true, false},
  };
  for (const auto& c : cases) {
    Request r;
    r.Host = "localhost:8765";
    // A null pointer adds no header at all while "" adds an empty one; the first two rows want the
    // same result for both.
    if (c.site) r.Header.Add("Sec-Fetch-Site", c.site);
    if (c.origin) r.Header.Add("Origin", c.origin);
    EXPECT_EQ(sameOrigin(r, c.unsafe), c.ok) << (c.site ? c.site : "-") << " " << (c.origin ? c.origin : "-");
  }
}

// An IPv6 literal needs its brackets, as ::1:80 could be read in two ways. The colon must be
// there, but the host or the port may be empty.
TEST(Addresses, SplitHostPort) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    const char* port;
  };
  for (Case c : {Case{"127.0.0.1:80", true, "127.0.0.1", "80"}, Case{"[::1]:80", true, "::1", "80"},
                 Case{":8765", true, "", "8765"}, Case{"host:", true, "host", ""}, Case{"::1:80", false, "", ""},
                 Case{"[::1]", false, "", ""}, Case{"host", false, "", ""}, Case{"[a]b:80", false, "", ""},
                 Case{"a]:80", false, "", ""}}) {
    auto hp = SplitHostPort(c.in);
    EXPECT_EQ(hp.has_value(), c.ok) << c.in;
    if (!hp) continue;
    EXPECT_EQ(hp->first, c.host);
    EXPECT_EQ(hp->second, c.port);
  }
}

}  // namespace
}  // namespace orvane::api
