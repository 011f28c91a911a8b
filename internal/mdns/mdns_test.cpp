/*
 * Checks the message encoding and the responder without a network. The wire tests build datagrams
 * with Query or by hand and compare what the parser and the encoders make of them. The responder
 * tests put a Responder on two FakeConns that deliver nothing themselves: datagrams go in through
 * Handle, and the replies are taken from what the connections recorded. Claiming a name needs Run
 * on a background thread, so those tests wait for its result, then cancel the context and join the
 * thread before the fixture goes away.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "internal/base/eventually_test.h"
#include "internal/mdns/responder.h"
#include "internal/mdns/wire.h"

namespace orvane::mdns {
namespace {

// Packs an address into four raw bytes, the form links and records use, not dotted text: IP(192,
// 168, 1, 5) is C0 A8 01 05 in hex.
std::string IP(int a, int b, int c, int d) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

// Writes a 12-byte header of six 16-bit fields, then the questions. Zero flags mark it as a query,
// and the last three counts are zero as no records follow. The question count is taken from qs, so
// a list beyond the parser's limit is announced truthfully.
std::string Query(uint16_t id, std::vector<Question> qs) {
  std::string out;
  // DNS numbers go high byte first: 0x1234 becomes 12 34.
  auto put16 = [&](uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
  };
  put16(id);
  put16(0);
  put16(static_cast<uint16_t>(qs.size()));
  put16(0);
  put16(0);
  put16(0);
  for (const auto& q : qs) {
    out += EncodeName(q.name);
    put16(q.qtype);
    put16(q.qclass);
  }
  return out;
}

TEST(Wire, ReadNameRules) {
  // A pointer loop is dropped after eight jumps.
  std::string loop = std::string(12, '\0') + "\xc0\x0c";
  // The pointer C0 0C at offset 12 points to offset 12, that is, to itself.
  EXPECT_FALSE(ReadName(loop, 12));
  // A label of 64 bytes.
  std::string big = std::string(12, '\0') + static_cast<char>(64) + std::string(64, 'a') + std::string(1, '\0');
  // The longest label DNS allows is 63 bytes.
  EXPECT_FALSE(ReadName(big, 12));
  // A pointer: the name continues elsewhere; the position is after the pointer.
  std::string m = std::string(12, '\0') + EncodeName("DuraraRAV.local") + "\x03www\xc0\x0c";
  // The first name takes 17 bytes (1 + 9 + 1 + 5 + 1) after the 12 of the header, so the second
  // starts at 29. It is six bytes long and ends at 35, the size of m, although its text continues
  // back at 12. The result is in lower case, which lets names be compared without regard to case.
  auto n = ReadName(m, 12 + 17);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->name, "www.durararav.local");
  EXPECT_EQ(n->next, m.size());
  // The three bytes left are 1, 'a', 1: the last promises a label byte that is not there.
  EXPECT_FALSE(ReadName(EncodeName("a.b").substr(0, 3), 0));  // runs past the end
}

TEST(Wire, ParseLimits) {
  // The limit is tested from both sides: 33 questions are refused and 32 accepted. Below, 11 bytes
  // are one short of a header, and the cut query lacks the last byte of its class.
  std::vector<Question> qs(33, Question{"x.local", 1, 1});
  EXPECT_FALSE(Parse(Query(1, qs)));
  qs.resize(32);
  auto ok = Parse(Query(1, qs));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->questions.size(), 32u);
  EXPECT_FALSE(Parse(std::string(11, '\0')));
  std::string cut = Query(1, {{"x.local", 1, 1}});
  EXPECT_FALSE(Parse(cut.substr(0, cut.size() - 1)));
}

TEST(Wire, AnswerBytes) {
  // The two flags ask for the A record and the NSEC record, in that order.
  std::string a = AnswerMessage("durararav.local", IP(192, 168, 1, 5), true, true);
  auto m = Parse(a);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->response);
  ASSERT_EQ(m->answers.size(), 2u);
  EXPECT_EQ(m->answers[0].rtype, kTypeA);
  EXPECT_EQ(m->answers[0].data, IP(192, 168, 1, 5));
  EXPECT_EQ(m->answers[1].rtype, kTypeNSEC);
  // NSEC data is the next name, here the name itself, then a type bitmap: block 0, one byte long,
  // 0x40. That is the second bit from the top, type 1, so A is the one type said to exist.
  EXPECT_EQ(m->answers[1].data, EncodeName("durararav.local") + std::string("\x00\x01\x40", 3));
  // Class 0x8001 and TTL 120 right after the first name and type.
  size_t at = 12 + EncodeName("durararav.local").size();
  EXPECT_EQ(a.substr(at, 8), std::string("\x00\x01\x80\x01\x00\x00\x00\x78", 8));
}

struct Sent {
  std::string data;
  Addr to;
};

// Records what is sent and keeps a reader blocked until Close, as a silent network would. mu
// guards sent and closed; onSend is read without it and has to be set before the responder runs.
class FakeConn : public Conn {
 public:
  std::function<void(const std::string&, const Addr&)> onSend;
  void Send(const std::string& data, const Addr& to) override {
    {
      std::lock_guard l(mu);
      sent.push_back({data, to});
    }
    // Called after mu is released: the hook may feed a datagram to Handle, whose reply can come
    // back into Send on this connection and would deadlock on mu.
    if (onSend) onSend(data, to);
  }
  bool Receive(std::string&, Addr&) override {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return closed; });
    return false;
  }
  void Close() override {
    std::lock_guard l(mu);
    closed = true;
    cv.notify_all();
  }
  // Empties the record, so a later check sees just what was sent after this call.
  std::vector<Sent> Take() {
    std::lock_guard l(mu);
    auto out = std::move(sent);
    sent.clear();
    return out;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Sent> sent;
  bool closed = false;
};

// The responder owns the connections through its links, so a and b are valid as long as r is. r is
// declared last and thus destroyed first, while the log and its mutex, which its callback uses,
// still exist.
struct Fixture {
  FakeConn* a;
  FakeConn* b;
  std::vector<std::string> logs;
  std::mutex logMu;
  base::FakeClock clock{base::Time::FromUnix(1'800'000'000)};
  std::unique_ptr<Responder> r;

  Fixture() {
    std::vector<Link> links;
    auto ca = std::make_unique<FakeConn>();
    auto cb = std::make_unique<FakeConn>();
    a = ca.get();
    b = cb.get();
    links.push_back({std::move(ca), IP(192, 168, 1, 5), IP(255, 255, 255, 0), "eth0"});
    links.push_back({std::move(cb), IP(10, 0, 0, 7), IP(255, 0, 0, 0), "eth1"});
    r = std::make_unique<Responder>(
        "durararav", std::move(links),
        [this](const std::string& s) {
          // The log is written from the run's thread as well as from the test's own calls to
          // Handle.
          std::lock_guard l(logMu);
          logs.push_back(s);
        },
        clock, base::milliseconds(5));
  }

  // Claims the name in a background run, returns the claimed name.
  std::string Start(base::Context ctx, std::jthread& runner, std::string& claimed, std::mutex& m,
                    std::condition_variable& cv) {
    // ctx is copied because it ends with this call while the thread goes on. The references lead
    // to the caller's objects, which have to outlive the thread.
    runner = std::jthread([&, ctx] {
      r->Run(ctx, [&](const std::string& n) {
        std::lock_guard l(m);
        // The empty name reports the stop. Appending it keeps the order visible:
        // "durararav.local|stopped".
        claimed = n.empty() ? claimed + "|stopped" : n;
        cv.notify_all();
      });
    });
    std::unique_lock l(m);
    // After 60 seconds without a claim the result is the empty text, which fails the caller's
    // comparison.
    cv.wait_for(l, std::chrono::seconds(60), [&] { return !claimed.empty(); });
    return claimed;
  }
};

TEST(Responder, ProbesAnnouncesAndAnswers) {
  Fixture f;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread runner;
  std::string claimed;
  std::mutex m;
  std::condition_variable cv;
  ASSERT_EQ(f.Start(ctx, runner, claimed, m, cv), "durararav.local");
  // The two announcement passes, on both links.
  auto sentOn = [](FakeConn* c) {
    std::lock_guard l(c->mu);
    return c->sent.size();
  };
  // Start returns once the name is known, while announcements may still be on their way.
  ASSERT_TRUE(base::testing::Eventually([&] { return sentOn(f.a) >= 4 && sentOn(f.b) >= 4; }));
  auto sent = f.a->Take();
  ASSERT_EQ(sent.size(), 4u);  // two probes, two announcements
  EXPECT_EQ(sent[0].data, ProbeMessage("durararav.local"));
  EXPECT_EQ(sent[2].data, AnswerMessage("durararav.local", IP(192, 168, 1, 5), true, false));
  EXPECT_EQ(f.b->Take()[2].data, AnswerMessage("durararav.local", IP(10, 0, 0, 7), true, false));

  const Addr group{IP(224, 0, 0, 251), 5353};
  const Addr peer{IP(192, 168, 1, 20), 5353};
  // One query and its reply: link is the index of the interface it arrives on, want the exact
  // reply, and direct tells whether that goes to the asker instead of the group.
  struct Case {
    const char* what;
    std::vector<Question> qs;
    Addr from;
    size_t link;
    std::string want;
    bool direct;
  } cases[] = {
      {"A in mixed case",
       {{"DuraraRAV.Local", 1, 1}},
       peer,
       0,
       AnswerMessage("durararav.local", IP(192, 168, 1, 5), true, false),
       false},
      {"AAAA gets NSEC",
       {{"durararav.local", 28, 1}},
       peer,
       0,
       AnswerMessage("durararav.local", IP(192, 168, 1, 5), false, true),
       false},
      {"ANY gets A",
       {{"durararav.local", 255, 1}},
       peer,
       0,
       AnswerMessage("durararav.local", IP(192, 168, 1, 5), true, false),
       false},
      {"unicast bit",
       {{"durararav.local", 1, 0x8001}},
       peer,
       0,
       AnswerMessage("durararav.local", IP(192, 168, 1, 5), true, false),
       true},
      {"A and AAAA",
       {{"durararav.local", 28, 1}, {"durararav.local", 1, 1}},
       peer,
       0,
       AnswerMessage("durararav.local", IP(192, 168, 1, 5), true, true),
       false},
      // Arrived through the other interface: still the address of the asker's network.
      {"asker's network",
       {{"durararav.local", 1, 1}},
       peer,
       1,
       AnswerMessage("durararav.local", IP(192, 168, 1, 5), true, false),
       false},
      {"no network matches",
       {{"durararav.local", 1, 1}},
       Addr{IP(172, 16, 0, 9), 5353},
       1,
       AnswerMessage("durararav.local", IP(10, 0, 0, 7), true, false),
       false},
  };
  for (const auto& c : cases) {
    f.r->Handle(c.link, Query(0, c.qs), c.from);
    auto out = (c.link == 0 ? f.a : f.b)->Take();
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].data, c.want) << c.what;
    EXPECT_EQ(out[0].to.ip, c.direct ? c.from.ip : group.ip) << c.what;
  }
  // Other names and classes get nothing.
  f.r->Handle(0, Query(0, {{"other.local", 1, 1}, {"durararav.local", 1, 3}}), peer);
  EXPECT_TRUE(f.a->Take().empty());

  // A legacy query (not from 5353) gets its ID and question back, class 1, TTL 10.
  Addr legacy{IP(192, 168, 1, 20), 40000};
  f.r->Handle(0, Query(0x1234, {{"Durararav.local", 1, 0x8001}}), legacy);
  auto out = f.a->Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].to.port, 40000);
  EXPECT_EQ(out[0].data, LegacyReply(0x1234, {"durararav.local", 1, 0x8001}, "durararav.local", IP(192, 168, 1, 5)));
  auto reply = Parse(out[0].data);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 0x1234);
  ASSERT_EQ(reply->questions.size(), 1u);
  EXPECT_EQ(reply->questions[0].qclass, 1);

  // The join makes sure the stop has been reported, and lets claimed and the log be read below
  // without their locks.
  cancel();
  runner.join();
  EXPECT_EQ(claimed, "durararav.local|stopped");
  // One asker is logged once within ten minutes.
  int told = 0;
  // Six table cases and the legacy query came from this asker, yet one line is expected. rfind
  // from position 0 matches at the start of the line.
  for (const auto& l : f.logs) told += l.rfind("mdns: told 192.168.1.20", 0) == 0;
  EXPECT_EQ(told, 1);
}

TEST(Responder, ConflictsMoveToTheNextName) {
  // With 1 the plain name is taken and -2 is free; with 9 the plain name and -2 to -9 are all
  // taken, so no candidate is left.
  for (int takenCount : {1, 9}) {
    Fixture f;
    // Another computer answers for the first takenCount candidates.
    f.a->onSend = [&](const std::string& data, const Addr&) {
      auto m = Parse(data);
      // Reacts to probes, which carry the wanted name as a question; announcements are responses
      // and pass.
      if (!m || m->response || m->questions.empty()) return;
      const std::string& name = m->questions[0].name;
      bool taken = name == "durararav.local";
      for (int n = 2; n <= takenCount; ++n) taken = taken || name == "durararav-" + std::to_string(n) + ".local";
      if (taken) f.r->Handle(0, AnswerMessage(name, IP(192, 168, 1, 99), true, false), Addr{IP(192, 168, 1, 99), 5353});
      // Our own announcement heard back is no conflict.
      f.r->Handle(0, AnswerMessage(name, IP(10, 0, 0, 7), true, false), Addr{IP(10, 0, 0, 7), 5353});
    };
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::string claimed;
    std::mutex m;
    std::condition_variable cv;
    std::jthread runner;
    if (takenCount == 1) {
      EXPECT_EQ(f.Start(ctx, runner, claimed, m, cv), "durararav-2.local");
      EXPECT_EQ(f.logs.front(), "mdns: durararav.local is already in use on this network");
    } else {
      // Start is not used here, as it would wait for a claim that does not come. The nine log
      // lines, one per candidate, show that the search is over.
      runner = std::jthread([&, ctx] { f.r->Run(ctx, [&](const std::string& n) { claimed = n; }); });
      EXPECT_TRUE(base::testing::Eventually([&] {
        std::lock_guard l(f.logMu);
        return f.logs.size() >= 9;
      }));
      cancel();
      runner.join();
      EXPECT_EQ(claimed, "");
      ASSERT_EQ(f.logs.size(), 9u);
      EXPECT_EQ(f.logs.back(), "mdns: durararav-9.local is already in use on this network");
    }
    // Ends the run that claimed -2. runner is declared last, so its destructor joins the thread
    // before the objects it uses are destroyed.
    cancel();
  }
}

// Run is not started, so no name is held and even a query for the wanted one gets no reply.
TEST(Responder, QueriesBeforeTheClaimAreIgnored) {
  Fixture f;
  f.r->Handle(0, Query(0, {{"durararav.local", 1, 1}}), Addr{IP(192, 168, 1, 20), 5353});
  EXPECT_TRUE(f.a->Take().empty());
}

}  // namespace
}  // namespace orvane::mdns
