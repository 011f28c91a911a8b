// Phone sessions on a signed-in link, pairing, revocation and relayed
// requests, with the test as relay and phone.
#include "internal/remote/link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/base/crypto.h"
#include "internal/base/json_deep_test.h"
#include "internal/base/latch_test.h"
#include "internal/remote/fake_relay_test.h"

namespace orvane::remote {
namespace {

using base::jsontest::LevelsLeft;
using base::jsontest::Nest;
using base::jsontest::NestedJson;
using base::testing::Eventually;
using base::testing::Latch;
using testing::AllowVersion;
using testing::FakeConn;
using testing::FakePhone;
using testing::OpenFrame;
using testing::Rig;

// One frame the agent sent, read.
struct Sent {
  uint8_t type = 0;
  uint32_t num = 0;
  std::string rest;  // payload, or the reason byte
};

std::optional<Sent> Next(FakeConn& c) {
  auto f = c.Next();
  if (!f || f->empty()) return std::nullopt;
  Sent s;
  s.type = static_cast<uint8_t>((*f)[0]);
  if (s.type == tunnel::frame::kData || s.type == tunnel::frame::kClose || s.type == tunnel::frame::kPairResult) {
    s.num = tunnel::rd32(*f, 1);
    s.rest = f->substr(5);
  } else {
    s.rest = f->substr(1);
  }
  return s;
}

// The close reason the agent sent for num, skipping other frames.
int CloseReason(FakeConn& c, uint32_t num) {
  for (;;) {
    auto s = Next(c);
    if (!s) return -1;
    if (s->type == tunnel::frame::kClose && s->num == num) return static_cast<uint8_t>(s->rest[0]);
  }
}

struct Linked {
  Rig r;
  std::shared_ptr<FakeConn> conn;
  std::vector<FakePhone> phones;

  explicit Linked(int n = 1, std::function<void(Options&)> tweak = nullptr) : r(std::move(tweak)), phones(n) {
    for (auto& p : phones) r.host.phones.push_back(p.AsPhone());
    tunnel::AllowList a{.version = 1, .phones = {}};
    for (auto& p : phones) a.phones.push_back(p.id);
    r.host.version = 1;
    r.host.list = *a.Sign(r.key);
    r.Start();
    r.On();
    conn = r.SignIn(1);
  }
  // Opens session num for phone i and runs the handshake.
  bool Session(uint32_t num, size_t i) {
    FakePhone& p = phones[i];
    p.ch.reset();
    conn->Push(OpenFrame(num, p.id));
    conn->Push(tunnel::Data(num, p.Hello()));
    auto reply = Next(*conn);
    if (!reply || reply->type != tunnel::frame::kData || reply->num != num) return false;
    std::string fin = p.Finish(r.device, r.key.Public(), reply->rest);
    if (fin.empty()) return false;
    conn->Push(tunnel::Data(num, fin));
    return true;
  }
  void Send(uint32_t num, size_t i, uint8_t kind, uint32_t stream, std::string_view body) {
    conn->Push(tunnel::Data(num, *phones[i].ch->Seal(kind, stream, body)));
  }
  // The next record for session num opened by phone i; other frames are
  // skipped.
  std::optional<tunnel::Opened> Record(uint32_t num, size_t i) {
    for (;;) {
      auto s = Next(*conn);
      if (!s) return std::nullopt;
      if (s->type == tunnel::frame::kClose && s->num == num) return std::nullopt;
      if (s->type != tunnel::frame::kData || s->num != num) continue;
      auto rec = phones[i].ch->Open(s->rest);
      EXPECT_TRUE(rec) << "a record that does not open";
      if (!rec) return std::nullopt;
      return *rec;
    }
  }
  // Head, chunks and end of one stream: (head body, body, end body).
  struct Answer {
    std::string head, body, end;
    int chunks = 0;
  };
  // Records of other streams read on the way are kept for their turn.
  std::map<uint32_t, std::deque<tunnel::Opened>> early;
  std::optional<Answer> Read(uint32_t num, size_t i, uint32_t stream) {
    Answer a;
    for (;;) {
      std::optional<tunnel::Opened> rec;
      if (auto& q = early[stream]; !q.empty()) {
        rec = q.front();
        q.pop_front();
      } else {
        rec = Record(num, i);
      }
      if (!rec) return std::nullopt;
      if (rec->stream != stream) {
        early[rec->stream].push_back(*rec);
        continue;
      }
      if (rec->kind == tunnel::inner::kHead) a.head = rec->body;
      if (rec->kind == tunnel::inner::kChunk) {
        a.body += rec->body;
        a.chunks++;
        EXPECT_LE(rec->body.size(), tunnel::kMaxRecordBody);
      }
      if (rec->kind == tunnel::inner::kEnd) {
        a.end = rec->body;
        return a;
      }
    }
  }
};

TEST(Sessions, OpenRefusalsAndCaps) {
  Linked l(5);
  ASSERT_TRUE(l.conn);
  FakePhone stranger;
  l.conn->Push(OpenFrame(1, stranger.id));
  EXPECT_EQ(CloseReason(*l.conn, 1), reason::kNotAllowed);
  ASSERT_TRUE(l.Session(2, 0));
  l.conn->Push(OpenFrame(2, l.phones[1].id));  // a number in use: the session there goes on
  EXPECT_EQ(CloseReason(*l.conn, 2), reason::kNotAllowed);
  l.Send(2, 0, tunnel::inner::kRequest, 1, R"({"m":"GET","p":"/api/state"})");
  auto a = l.Read(2, 0, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, R"({"path":"/api/state"})");

  // A phone's third session ends its oldest.
  l.conn->Push(OpenFrame(3, l.phones[0].id));
  l.conn->Push(OpenFrame(4, l.phones[0].id));
  EXPECT_EQ(CloseReason(*l.conn, 2), reason::kSuperseded);
  // Fill the table to 8: sessions 3, 4 (phone 0), then 2 each for 1, 2, 3.
  uint32_t num = 10;
  for (size_t i = 1; i <= 3; i++) {
    l.conn->Push(OpenFrame(num++, l.phones[i].id));
    l.conn->Push(OpenFrame(num++, l.phones[i].id));
  }
  // A phone without a session is told busy; one with a session loses its
  // oldest to the new one.
  l.conn->Push(OpenFrame(30, l.phones[4].id));
  EXPECT_EQ(CloseReason(*l.conn, 30), reason::kBusy);
  l.conn->Push(OpenFrame(31, l.phones[0].id));
  EXPECT_EQ(CloseReason(*l.conn, 3), reason::kSuperseded);
}

TEST(Sessions, HandshakeTimeAndRelayClose) {
  Linked l(1);
  ASSERT_TRUE(l.conn);
  // Only the first message: ended busy ten seconds after the open.
  l.conn->Push(OpenFrame(1, l.phones[0].id));
  l.conn->Push(tunnel::Data(1, l.phones[0].Hello()));
  auto reply = Next(*l.conn);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->type, tunnel::frame::kData);
  ASSERT_TRUE(l.r.clock.WaitForSleepers(2));  // keep-alive and the session's timer
  l.r.clock.Advance(std::chrono::seconds(10));
  EXPECT_EQ(CloseReason(*l.conn, 1), reason::kBusy);
  // A finished handshake survives the timer.
  ASSERT_TRUE(l.Session(2, 0));
  l.Send(2, 0, tunnel::inner::kRequest, 1, R"({"m":"GET","p":"/api/a"})");
  ASSERT_TRUE(l.Read(2, 0, 1));
  l.r.clock.Advance(std::chrono::seconds(10));
  l.Send(2, 0, tunnel::inner::kRequest, 2, R"({"m":"GET","p":"/api/b"})");
  ASSERT_TRUE(l.Read(2, 0, 2));
  // Data for a number without a session is ignored; a close from the relay
  // ends the session and is not answered.
  l.conn->Push(tunnel::Data(99, "x"));
  l.conn->Push(tunnel::Close(2, 1));
  l.conn->Push(OpenFrame(2, l.phones[0].id));  // the number is free again
  l.conn->Push(tunnel::Data(2, "\x09garbage"));
  EXPECT_EQ(CloseReason(*l.conn, 2), reason::kSessionError);
  EXPECT_EQ(l.r.c->Status().State, "connected");
}

TEST(Sessions, RevocationEndsTheSessionsThenSendsTheList) {
  Linked l(2);
  ASSERT_TRUE(l.conn);
  ASSERT_TRUE(l.Session(1, 0));
  ASSERT_TRUE(l.Session(2, 1));
  l.r.host.RemovePhone(l.phones[0].id);
  l.r.c->PhonesChanged();
  auto close = Next(*l.conn);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->type, tunnel::frame::kClose);
  EXPECT_EQ(close->num, 1u);
  EXPECT_EQ(static_cast<uint8_t>(close->rest[0]), reason::kRevoked);
  auto allow = l.conn->Next();
  ASSERT_TRUE(allow);
  EXPECT_EQ(AllowVersion(*allow), 2);
  EXPECT_EQ(l.r.host.version, 2u);
  // The other phone's session goes on.
  l.Send(2, 1, tunnel::inner::kRequest, 1, R"({"m":"GET","p":"/api/state"})");
  EXPECT_TRUE(l.Read(2, 1, 1));
  // Without storage nothing is sent, and the failure is logged.
  l.r.host.failStore = true;
  l.r.c->PhonesChanged();
  auto logs = l.r.Logs();
  EXPECT_EQ(logs.back(), "remote: signing the list of phones: disk full");
}

TEST(Sessions, SwitchingOffRevokesEverySessionBeforeTheLinkCloses) {
  Linked l(2);
  ASSERT_TRUE(l.conn);
  ASSERT_TRUE(l.Session(1, 0));
  ASSERT_TRUE(l.Session(2, 1));
  // A third one halfway through its handshake: its reply shows it is open.
  l.conn->Push(OpenFrame(3, l.phones[0].id));
  l.conn->Push(tunnel::Data(3, l.phones[0].Hello()));
  auto reply = Next(*l.conn);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->num, 3u);
  // Switched off: each phone hears it was revoked before the link closes
  // (writes after the close never reach the relay).
  l.r.c->Configure(false, l.r.key);
  EXPECT_EQ(l.r.c->Status().State, "off");
  std::map<uint32_t, int> closes;
  for (auto s = Next(*l.conn); s; s = Next(*l.conn)) {
    if (s->type == tunnel::frame::kClose) closes[s->num] = static_cast<uint8_t>(s->rest[0]);
  }
  EXPECT_EQ(closes, (std::map<uint32_t, int>{{1, reason::kRevoked}, {2, reason::kRevoked}, {3, reason::kRevoked}}));
  ASSERT_TRUE(l.conn->WaitClosed());
  EXPECT_EQ(l.conn->CloseCode(), 1001);
}

TEST(Pairing, Offers) {
  Linked l(0);
  ASSERT_TRUE(l.conn);
  FakePhone p;
  auto offer = l.r.c->NewOffer();
  ASSERT_TRUE(offer) << offer.error().Text();
  auto tag = l.conn->Next();
  ASSERT_TRUE(tag);
  EXPECT_EQ(static_cast<uint8_t>((*tag)[0]), tunnel::frame::kPairOffer);
  std::string prefix = "https://relay.example.net/#pair=" + l.r.device.String() + ".";
  ASSERT_EQ(offer->Link.rfind(prefix, 0), 0u) << offer->Link;
  EXPECT_EQ(offer->Expires, testing::T0().Add(std::chrono::minutes(10)));
  tunnel::Secret secret;
  {
    auto id = tunnel::ParseID(offer->Link.substr(prefix.size()));
    ASSERT_TRUE(id);
    secret.bytes = id->bytes;
  }
  EXPECT_EQ(tag->substr(1), tunnel::PairTag(secret, l.r.device));
  auto request = [&](const FakePhone& who, std::string_view name) {
    std::string nonce(12, '\x5a');
    std::string plain = who.key.Public() + static_cast<char>(name.size()) + std::string(name);
    return std::string(1, '\x01') + nonce +
           *base::AesGcmSeal(tunnel::pairKey(secret, l.r.device), nonce, plain, tunnel::requestAAD(l.r.device));
  };
  // Paired: the new list reaches the relay before the answer.
  l.conn->Push(testing::PairFrame(7, p.id, request(p, "")));
  auto allow = l.conn->Next();
  ASSERT_TRUE(allow);
  EXPECT_EQ(AllowVersion(*allow), 2);
  auto result = Next(*l.conn);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->type, tunnel::frame::kPairResult);
  EXPECT_EQ(result->num, 7u);
  EXPECT_EQ(result->rest.substr(0, 2), std::string("\x01\x01", 2));
  EXPECT_EQ(l.r.host.names.back(), "?");
  // The same offer again: used.
  l.conn->Push(testing::PairFrame(8, p.id, request(p, "again")));
  result = Next(*l.conn);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rest.substr(0, 2), std::string("\x01\x02", 2));
  // A request that opens with no offer: the plain refusal.
  l.conn->Push(testing::PairFrame(9, p.id, std::string(40, 'z')));
  result = Next(*l.conn);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rest, tunnel::PlainPairRefusal());
}

// ---- Relayed requests.

TEST(Requests, PathsAreCheckedBeforeTheDashboard) {
  struct Case {
    std::string path;
    bool valid;
  };
  std::vector<Case> cases = {
      {"/api/state", true},      {"/api/events?limit=100", true}, {"/api/", true},
      {"/api", false},           {"/api//state", false},          {"/api/../x", false},
      {"/api/state#top", false}, {"/api/a\\b", false},            {"/api/a\r\nX: y", false},
      {"/web/app.js", false},    {"/api/x?y=/../", true},
      // Checked as decoded, the way the dashboard reads them.
      {"/api/%2e%2e/state", false}, {"/api/%2E%2E/state", false}, {"/api/.%2e/x", false},
      {"/api/%2f/state", false},    {"/api/%zz", false},          {"/api/a%5cb", false},
      {"/api/a%0d%0aX: y", false},  {"/api/a%00", false},         {"/api/st%61te", true},
  };
  for (const auto& tc : cases) EXPECT_EQ(validPath(tc.path), tc.valid) << tc.path;

  Linked l(1);
  ASSERT_TRUE(l.conn);
  ASSERT_TRUE(l.Session(1, 0));
  uint32_t stream = 1;
  for (const auto& tc : cases) {
    l.Send(1, 0, tunnel::inner::kRequest, stream, nlohmann::json{{"m", "GET"}, {"p", tc.path}}.dump());
    auto a = l.Read(1, 0, stream);
    ASSERT_TRUE(a) << tc.path;
    if (tc.valid) {
      EXPECT_EQ(a->head, R"({"s":200,"t":"application/json; charset=utf-8"})") << tc.path;
    } else {
      EXPECT_EQ(a->head, R"({"s":404,"t":""})") << tc.path;
      EXPECT_EQ(a->body, R"({"error":"not_found"})") << tc.path;
    }
    EXPECT_EQ(a->end, "");
    stream++;
  }
  auto served = l.r.host.Served();
  EXPECT_EQ(served.size(), 5u);
  for (const auto& s : served) EXPECT_TRUE(validPath(s.substr(4))) << s;
}

TEST(Requests, ChunksAtTheRecordSize) {
  Linked l(1);
  ASSERT_TRUE(l.conn);
  const size_t n = tunnel::kMaxRecordBody;
  std::string big(2 * n + 10, 'b');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  l.r.host.serve = [&](const base::Context&, const std::string&, const std::string& path, api::ResponseWriter& w) {
    w.Header().Set("Content-Type", "text/plain");
    if (path == "/api/big") {
      (void)w.Write(big);
    } else {
      // The live state stream's way: every flush is a record at once.
      (void)w.Flush();
      (void)w.Write("data: 1\n\n");
      (void)w.Flush();
      (void)w.Write("data: 2\n\n");
      (void)w.Flush();
    }
  };
  ASSERT_TRUE(l.Session(1, 0));
  l.Send(1, 0, tunnel::inner::kRequest, 1, R"({"m":"GET","p":"/api/big"})");
  auto a = l.Read(1, 0, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->head, R"({"s":200,"t":"text/plain"})");
  EXPECT_EQ(a->chunks, 3);
  EXPECT_EQ(a->body, big);
  l.Send(1, 0, tunnel::inner::kRequest, 2, R"({"m":"GET","p":"/api/stream"})");
  a = l.Read(1, 0, 2);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->chunks, 2);
  EXPECT_EQ(a->body, "data: 1\n\ndata: 2\n\n");
}

TEST(Requests, TimeOutsAndCancels) {
  Linked l(1, [](Options& o) { o.RequestLimit = std::chrono::milliseconds(200); });
  ASSERT_TRUE(l.conn);
  l.r.host.serve = [](const base::Context& ctx, const std::string&, const std::string&, api::ResponseWriter&) {
    ctx.Wait();
  };
  ASSERT_TRUE(l.Session(1, 0));
  l.Send(1, 0, tunnel::inner::kRequest, 1, R"({"m":"GET","p":"/api/slow"})");
  auto a = l.Read(1, 0, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->end, R"({"error":"timeout"})");
  EXPECT_EQ(a->head, R"({"s":200,"t":""})");
  // The live state stream has no limit; a cancel ends it with an empty end.
  l.Send(1, 0, tunnel::inner::kRequest, 2, R"({"m":"GET","p":"/api/stream"})");
  ASSERT_TRUE(Eventually([&] { return l.r.host.Served().size() == 2; }));
  l.Send(1, 0, tunnel::inner::kCancel, 2, "");
  a = l.Read(1, 0, 2);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->end, "");
}

TEST(Requests, LimitsEndTheSession) {
  struct Case {
    std::string name;
    std::vector<std::string> requests;  // on streams 1, 2, ...
    bool ends;
  };
  std::string pad2048 = R"({"m":"GET","p":"/api/x","z":")";
  pad2048 += std::string(2048 - pad2048.size() - 2, 'z') + "\"}";
  const std::string deep = R"({"m":"GET","p":"/api/x","z":)";
  std::vector<Case> cases = {
      {"2048 bytes", {pad2048}, false},
      {"2049 bytes", {pad2048.substr(0, pad2048.size() - 2) + "z\"}"}, true},
      {"not JSON", {"{"}, true},
      // Nesting: to the bound, and as far past it as the size allows.
      {"arrays to the bound", {deep + NestedJson(LevelsLeft(1), Nest::Arrays) + "}"}, false},
      {"objects to the bound", {deep + NestedJson(LevelsLeft(1), Nest::Objects) + "}"}, false},
      {"arrays too deep", {deep + NestedJson(1000, Nest::Arrays) + "}"}, true},
      {"objects too deep", {deep + NestedJson(300, Nest::Objects) + "}"}, true},
      {"path not a text", {R"({"m":"GET","p":1})"}, true},
      {"four running", {4, R"({"m":"GET","p":"/api/x"})"}, false},
      {"a fifth", {5, R"({"m":"GET","p":"/api/x"})"}, true},
      {"a second event stream", {R"({"m":"GET","p":"/api/stream"})", R"({"m":"GET","p":"/api/stream"})"}, true},
  };
  for (const auto& tc : cases) {
    // Declared before the link, so it outlives the handlers the link's
    // tasks may still be running when the case ends.
    Latch release;
    Linked l(1);
    ASSERT_TRUE(l.conn);
    l.r.host.serve = [&](const base::Context&, const std::string&, const std::string&, api::ResponseWriter&) {
      release.Hold();
    };
    ASSERT_TRUE(l.Session(1, 0)) << tc.name;
    for (size_t i = 0; i < tc.requests.size(); i++) {
      l.Send(1, 0, tunnel::inner::kRequest, static_cast<uint32_t>(i + 1), tc.requests[i]);
    }
    if (tc.ends) {
      EXPECT_EQ(CloseReason(*l.conn, 1), reason::kSessionError) << tc.name;
    } else {
      size_t want = tc.requests.size();
      EXPECT_TRUE(Eventually([&] { return l.r.host.Served().size() == want; })) << tc.name;
    }
    release.Open();
    if (!tc.ends) {
      for (size_t i = 0; i < tc.requests.size(); i++) EXPECT_TRUE(l.Read(1, 0, static_cast<uint32_t>(i + 1)));
    }
  }
}

TEST(Requests, FreedStreamsAndCancelsKeepTheSession) {
  Linked l(1);
  ASSERT_TRUE(l.conn);
  // One latch per held stream, so that each handler can end on its own.
  Latch release[5];
  std::atomic<int> blocked{0};
  l.r.host.serve = [&](const base::Context&, const std::string&, const std::string& path, api::ResponseWriter& w) {
    if (path.starts_with("/api/hold?s=")) {
      blocked++;
      release[path.back() - '0'].Hold();  // pays no heed to the cancel, like a slow handler
    }
    (void)w.Write("ok");
  };
  ASSERT_TRUE(l.Session(1, 0));
  // A cancel of a stream that never was.
  l.Send(1, 0, tunnel::inner::kCancel, 77, "");
  for (uint32_t s = 1; s <= 4; s++) {
    l.Send(1, 0, tunnel::inner::kRequest, s, R"({"m":"GET","p":"/api/hold?s=)" + std::to_string(s) + R"("})");
  }
  ASSERT_TRUE(Eventually([&] { return blocked == 4; }));
  // The phone calls one off; it counts until its handler has ended, and
  // then its end record tells the phone the slot is free.
  l.Send(1, 0, tunnel::inner::kCancel, 4, "");
  release[4].Open();
  auto a = l.Read(1, 0, 4);
  ASSERT_TRUE(a);
  l.Send(1, 0, tunnel::inner::kRequest, 5, R"({"m":"GET","p":"/api/quick"})");
  a = l.Read(1, 0, 5);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "ok");
  // A number may be used again as soon as its end record arrived.
  for (int round = 0; round < 20; round++) {
    l.Send(1, 0, tunnel::inner::kRequest, 5, R"({"m":"GET","p":"/api/quick"})");
    a = l.Read(1, 0, 5);
    ASSERT_TRUE(a) << round;
  }
  for (uint32_t s = 1; s <= 3; s++) release[s].Open();
  for (uint32_t s = 1; s <= 3; s++) EXPECT_TRUE(l.Read(1, 0, s)) << s;
}

// A phone that calls streams off and asks again never has more than four
// handlers at work: past them the session ends, as for any fifth request.
TEST(Requests, CancelledStreamsCountUntilTheirHandlersEnd) {
  struct Case {
    std::string name;
    std::string held, again;  // the four held paths, and the one asked after cancelling them all
  } cases[] = {
      {"requests", R"({"m":"GET","p":"/api/hold"})", R"({"m":"GET","p":"/api/x"})"},
      {"event stream", R"({"m":"GET","p":"/api/stream"})", R"({"m":"GET","p":"/api/stream"})"},
  };
  for (const auto& tc : cases) {
    Latch release;  // outlives the link's tasks
    std::atomic<int> running{0}, most{0};
    Linked l(1);
    ASSERT_TRUE(l.conn);
    l.r.host.serve = [&](const base::Context&, const std::string&, const std::string&, api::ResponseWriter&) {
      int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      release.Hold();
      running--;
    };
    ASSERT_TRUE(l.Session(1, 0)) << tc.name;
    uint32_t first = tc.held == tc.again ? 4 : 1;  // only one event stream at a time
    for (uint32_t s = first; s <= 4; s++) {
      l.Send(1, 0, tunnel::inner::kRequest, s, s == 4 ? tc.held : std::string(R"({"m":"GET","p":"/api/hold"})"));
    }
    size_t want = 5 - first;
    ASSERT_TRUE(Eventually([&] { return l.r.host.Served().size() == want; })) << tc.name;
    l.Send(1, 0, tunnel::inner::kCancel, 4, "");
    l.Send(1, 0, tunnel::inner::kRequest, 5, tc.again);
    EXPECT_EQ(CloseReason(*l.conn, 1), reason::kSessionError) << tc.name;
    release.Open();
    EXPECT_LE(most.load(), 4) << tc.name;
    EXPECT_EQ(l.r.host.Served().size(), want) << tc.name << ": the last request never reached the dashboard";
  }
}

// A relayed HEAD gets the head record alone, as the local server answers it.
TEST(Requests, HeadGetsNoBody) {
  Linked l(1);
  ASSERT_TRUE(l.conn);
  l.r.host.serve = [&](const base::Context&, const std::string&, const std::string& path, api::ResponseWriter& w) {
    w.Header().Set("Content-Type", "text/plain");
    if (path == "/api/gone") w.WriteHeader(404);
    (void)w.Write(std::string(tunnel::kMaxRecordBody + 10, 'b'));
    (void)w.Flush();
    (void)w.Write("tail");
  };
  ASSERT_TRUE(l.Session(1, 0));
  struct Case {
    std::string method, path, head;
    size_t body;
  } cases[] = {
      {"HEAD", "/api/state", R"({"s":200,"t":"text/plain"})", 0},
      {"HEAD", "/api/gone", R"({"s":404,"t":"text/plain"})", 0},
      {"GET", "/api/state", R"({"s":200,"t":"text/plain"})", tunnel::kMaxRecordBody + 14},
  };
  uint32_t stream = 1;
  for (const auto& tc : cases) {
    l.Send(1, 0, tunnel::inner::kRequest, stream, nlohmann::json{{"m", tc.method}, {"p", tc.path}}.dump());
    auto a = l.Read(1, 0, stream++);
    ASSERT_TRUE(a) << tc.method << " " << tc.path;
    EXPECT_EQ(a->head, tc.head) << tc.method << " " << tc.path;
    EXPECT_EQ(a->body.size(), tc.body) << tc.method << " " << tc.path;
    if (tc.body == 0) {
      EXPECT_EQ(a->chunks, 0) << tc.method << " " << tc.path;
    }
    EXPECT_EQ(a->end, "");
  }
}

TEST(Requests, NothingFollowsTheEndOfASession) {
  Linked l(2);
  ASSERT_TRUE(l.conn);
  Latch release;
  std::atomic<int> returned{0};
  l.r.host.serve = [&](const base::Context&, const std::string&, const std::string& path, api::ResponseWriter& w) {
    if (path == "/api/hold") release.Hold();
    (void)w.Write("late");
    returned++;
  };
  ASSERT_TRUE(l.Session(1, 0));
  l.Send(1, 0, tunnel::inner::kRequest, 1, R"({"m":"GET","p":"/api/hold"})");
  ASSERT_TRUE(Eventually([&] { return l.r.host.Served().size() == 1; }));
  // The relay ends the session and gives its number to another phone.
  l.conn->Push(tunnel::Close(1, 1));
  ASSERT_TRUE(l.Session(1, 1));
  release.Open();
  ASSERT_TRUE(Eventually([&] { return returned == 1; }));
  // Every record under the number now opens for the new phone (Record
  // fails on one that does not), up to the new request's end.
  l.Send(1, 1, tunnel::inner::kRequest, 1, R"({"m":"GET","p":"/api/after"})");
  auto a = l.Read(1, 1, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "late");
}

}  // namespace
}  // namespace orvane::remote
