// The relay client against a relay the test plays: addresses, the switch,
// the sign-in and its refusals, the list reconcile, back-off and keep-alive.
#include "internal/remote/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "internal/remote/fake_relay_test.h"

namespace orvane::remote {
namespace {

using base::testing::Eventually;
using testing::AllowVersion;
using testing::ErrorFrame;
using testing::FakePhone;
using testing::HelloFrame;
using testing::ReadyFrame;
using testing::Rig;

TEST(Address, Checks) {
  struct Case {
    std::string url, error, ws, host;
  };
  const std::string shape = "remote: the relay address must look like https://relay.example.net";
  const std::string extra = "remote: the relay address must not hold a user name, a query or a fragment";
  std::vector<Case> cases = {
      {"https://relay.example.net", "", "wss://relay.example.net/v1/agent", "relay.example.net"},
      {"HTTPS://Relay.Example.NET:8443/", "", "wss://Relay.Example.NET:8443/v1/agent", "relay.example.net"},
      {"http://localhost:8080", "", "ws://localhost:8080/v1/agent", "localhost"},
      {"http://127.0.0.5", "", "ws://127.0.0.5/v1/agent", "127.0.0.5"},
      {"http://[::1]:9000/", "", "ws://[::1]:9000/v1/agent", "::1"},
      {"https://relay.example.net/v1", shape, "", ""},
      {"https://", shape, "", ""},
      {"relay.example.net", shape, "", ""},
      {"https://relay.example.net:80x", shape, "", ""},
      {"ws://relay.example.net", "remote: the relay address must start with https://", "", ""},
      {"ftp://relay.example.net", "remote: the relay address must start with https://", "", ""},
      {"http://relay.example.net", "remote: plain HTTP only to this computer", "", ""},
      {"http://10.0.0.1:80", "remote: plain HTTP only to this computer", "", ""},
      // Would travel into the pairing link, its QR code and the settings.
      {"https://user:pw@relay.example.net", extra, "", ""},
      {"https://relay.example.net/?token=1", extra, "", ""},
      {"https://relay.example.net#top", extra, "", ""},
  };
  auto make = [](const std::string& url) {
    // The address is the one option set, so a refusal can be put down to it.
    Options o;
    o.URL = url;
    return Client::New(std::move(o));
  };
  for (const auto& tc : cases) {
    auto c = make(tc.url);
    if (!tc.error.empty()) {
      ASSERT_FALSE(c) << tc.url;
      EXPECT_EQ(c.error().Text(), tc.error) << tc.url;
      continue;
    }
    ASSERT_TRUE(c) << tc.url << ": " << c.error().Text();
    EXPECT_EQ((*c)->wsURL(), tc.ws) << tc.url;
    EXPECT_EQ((*c)->host(), tc.host) << tc.url;
  }
  // One trailing slash goes, no more.
  EXPECT_EQ((*make("https://relay.example.net/"))->Origin(), "https://relay.example.net");
  EXPECT_EQ((*make("https://relay.example.net"))->Origin(), "https://relay.example.net");
}

// Goes through off, on, on again with an equal key, and off. The dial count of 1 at the end shows
// that neither the call without a key nor the repeated key started an attempt.
TEST(Switch, ConfigureAndStatus) {
  Rig r;
  EXPECT_EQ(r.c->Status(), (api::RemoteStatus{.State = "off", .Since = std::nullopt, .LastError = ""}));
  EXPECT_TRUE(base::Is(r.c->NewOffer().error(), ErrNoRelay()));
  r.c->Configure(true, std::nullopt);  // no key: stays off
  EXPECT_EQ(r.c->Status().State, "off");
  r.Start();
  r.On();
  auto conn = r.SignIn(1);
  ASSERT_TRUE(conn);
  // Taken before the clock moves: a new sign-in after the second Configure would give a time 5 s
  // later.
  auto since = r.c->Status().Since;
  // The same key again (a copy with the same public half) changes nothing.
  r.clock.Advance(std::chrono::seconds(5));
  // Parsing the raw key makes a separate Identity object, so this passes only if the client
  // compares keys and not objects.
  r.c->Configure(true, *tunnel::ParseIdentity(*r.key.Raw()));
  EXPECT_EQ(r.c->Status().State, "connected");
  EXPECT_EQ(r.c->Status().Since, since);
  EXPECT_FALSE(conn->Closed());
  // Off: at once, and the relay sees 1001.
  r.c->Configure(false, r.key);
  EXPECT_EQ(r.c->Status().State, "off");
  // The state is checked without waiting, the close with waiting, since another thread may close
  // the socket a moment later.
  ASSERT_TRUE(conn->WaitClosed());
  EXPECT_EQ(conn->CloseCode(), 1001);
  EXPECT_TRUE(base::Is(r.c->NewOffer().error(), ErrNoRelay()));
  EXPECT_EQ(r.Dials(), 1u);
}

// Round n uses connection n, which works as long as a switch-on dials once and nothing is dialed
// while off; the final count of 5 checks that.
TEST(Switch, QuickOffAfterOnStaysOff) {
  // Each round switches on and off at once while the attempt is under way;
  // whatever the attempt gets to, remote viewing ends off without a link.
  Rig r;
  r.Start();
  for (size_t round = 1; round <= 5; round++) {
    r.On();
    // The switch-off has to meet an attempt that has already dialed, or the round would test no
    // more than the switch itself.
    ASSERT_TRUE(r.WaitDials(round));
    auto conn = r.Conn(round);
    conn->Push(HelloFrame("relay.example.net"));
    r.c->Configure(false, r.key);
    // Comes after the switch-off on purpose: a late ready frame must not bring the state to
    // connected.
    conn->Push(ReadyFrame(0, std::string(32, '\0')));
    EXPECT_TRUE(conn->WaitClosed());
    EXPECT_EQ(r.c->Status().State, "off") << round;
    EXPECT_TRUE(base::Is(r.c->NewOffer().error(), ErrNoRelay())) << round;
  }
  EXPECT_EQ(r.Dials(), 5u) << "no attempt while off";
}

// Each case has its own Rig, so status and log belong to that one refusal. The word in the status
// must also stand in the last log line, with the detail in brackets after it.
TEST(SignIn, Refusals) {
  struct Case {
    std::string name;
    std::function<void(testing::FakeConn&)> relay;
    std::string word;
  };
  std::vector<Case> cases = {
      {"hello names another host", [](auto& c) { c.Push(HelloFrame("other.example.net")); }, "protocol"},
      {"hello malformed", [](auto& c) { c.Push("\x01\x02"); }, "protocol"},
      {"closed before hello", [](auto& c) { c.Drop(); }, "network"},
      {"code 2", [](auto& c) { c.Push(ErrorFrame(2)); }, "auth"},
      {"code 3", [](auto& c) { c.Push(ErrorFrame(3)); }, "rate"},
      {"code 7", [](auto& c) { c.Push(ErrorFrame(7)); }, "busy"},
      {"code 8", [](auto& c) { c.Push(ErrorFrame(8)); }, "replaced"},
      {"code 9", [](auto& c) { c.Push(ErrorFrame(9)); }, "protocol"},
      {"error frame malformed", [](auto& c) { c.Push(std::string("\x7f\x02\x02", 3)); }, "protocol"},
      {"ready malformed", [](auto& c) { c.Push(ReadyFrame(0, "short")); }, "protocol"},
      {"closed after auth", [](auto& c) { c.Drop(); }, "network"},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const auto& tc = cases[i];
    Rig r;
    r.Start();
    r.On();
    auto conn = r.Conn(1);
    ASSERT_TRUE(conn);
    // Depends on the order of the table: cases 0 to 2 act while the client still waits for the
    // hello, and from 3 on the relay has first received the auth frame. A case added to the first
    // group must move this bound.
    bool afterAuth = i >= 3;
    if (afterAuth) {
      conn = r.Greet(1);
      ASSERT_TRUE(conn) << tc.name;
    }
    tc.relay(*conn);
    ASSERT_TRUE(r.WaitState("waiting")) << tc.name;
    EXPECT_EQ(r.c->Status().LastError, tc.word) << tc.name;
    EXPECT_TRUE(conn->WaitClosed()) << tc.name;
    auto logs = r.Logs();
    ASSERT_FALSE(logs.empty()) << tc.name;
    // With a search position of 0, rfind can match at the start alone, so a result of 0 means that
    // the line begins with this prefix.
    EXPECT_EQ(logs.back().rfind("remote: the relay link: " + tc.word + " (", 0), 0u) << logs.back();
  }
}

// Takes about ten seconds of real time; moving the rig's clock would not shorten it.
TEST(SignIn, NoAnswerInTime) {
  // The hello and ready must come within 10 s; a silent relay is a broken
  // connection.
  Rig r;
  r.Start();
  r.On();
  auto conn = r.Conn(1);
  ASSERT_TRUE(conn);
  // The fake's read deadline is real time; the client set it 10 s ahead.
  ASSERT_TRUE(r.WaitState("waiting"));
  EXPECT_EQ(r.c->Status().LastError, "network");
}

// One row: what the relay, the store and the settings hold before the sign-in, and which list must
// go out. Stored list and settings both take phones from the front of one set, so 2 stored and 1
// paired means that the second phone was removed.
struct ReconcileCase {
  std::string name;
  uint64_t relayVersion;
  bool relayHasStored;  // the relay's hash is the stored list's
  uint64_t storedVersion;
  int storedPhones;     // phones in the stored list; -1: no list stored
  int phones;           // paired phones in the settings
  // The first list has version 1, which leaves 0 free to mean none.
  int64_t sent;         // version sent in an allow frame; 0: nothing sent
  // True when the stored list goes out again byte for byte; otherwise a newly signed list must be
  // both sent and stored.
  bool asStored = false;
};

// If the stored list fits the phones, a relay with a lower version gets that list again, and one
// with the same version and hash gets nothing. With no phones and no list there is nothing to send
// either. In the other rows a new list is signed, one above the higher of the two versions: relay
// 7 and stored 5 give 8, relay 3 and stored 5 give 6.
TEST(SignIn, Reconcile) {
  std::vector<ReconcileCase> cases = {
      {"in step", 5, true, 5, 2, 2, 0},
      {"nothing anywhere", 0, false, 0, -1, 0, 0},
      {"phones but no list", 0, false, 0, -1, 1, 1},
      {"relay ahead", 7, false, 5, 1, 1, 8},
      {"relay behind", 3, false, 5, 1, 1, 5, true},
      {"same version, other hash", 5, false, 5, 1, 1, 6},
      // The stored list names a phone removed while no relay was reachable.
      {"list out of step with the phones", 5, true, 5, 2, 1, 6},
      {"relay behind, list out of step", 3, false, 5, 2, 1, 6},
  };
  for (const auto& tc : cases) {
    Rig r;
    // As large as the larger side, so both loops below stay within it; -1 and 0 give an empty
    // vector.
    std::vector<FakePhone> phones(std::max(tc.storedPhones, tc.phones));
    for (int i = 0; i < tc.phones; i++) r.host.phones.push_back(phones[i].AsPhone());
    if (tc.storedPhones >= 0) {
      tunnel::AllowList a{.version = tc.storedVersion, .phones = {}};
      for (int i = 0; i < tc.storedPhones; i++) a.phones.push_back(phones[i].id);
      r.host.version = tc.storedVersion;
      // Signed with the key the client will use, and set before Start, while no other thread
      // touches the host.
      r.host.list = *a.Sign(r.key);
    }
    // Copied, because the client replaces host.list when it stores a new one.
    std::string stored = r.host.list;
    r.Start();
    r.On();
    auto conn = r.Greet(1);
    ASSERT_TRUE(conn) << tc.name;
    conn->Push(ReadyFrame(tc.relayVersion, tc.relayHasStored ? tunnel::ListDigest(stored) : std::string(32, '\0')));
    ASSERT_TRUE(r.WaitState("connected")) << tc.name;
    if (tc.sent == 0) {
      EXPECT_EQ(conn->Pending(), 0u) << tc.name;
      continue;
    }
    auto f = conn->Next();
    ASSERT_TRUE(f) << tc.name;
    ASSERT_EQ(AllowVersion(*f), tc.sent) << tc.name;
    // Behind the type byte comes the signed list in the same form as it is stored.
    std::string list = f->substr(1);
    EXPECT_TRUE(tunnel::VerifyAllowList(r.key.Public(), list)) << tc.name;
    if (tc.asStored) {
      EXPECT_EQ(list, stored) << tc.name;
    } else {
      EXPECT_EQ(r.host.version, static_cast<uint64_t>(tc.sent)) << tc.name;
      EXPECT_EQ(r.host.list, list) << tc.name << ": the new list is stored";
      // The version fills bytes 0 to 7 of the list, so byte 8 is the count of phones. The cast
      // through uint8_t keeps a count above 127 from turning negative.
      EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(list[8])), tc.phones) << tc.name;
    }
  }
}

// Every new list outnumbers all seen before, so the version never wraps: a
// relay that reports the highest version is refused, and nothing is signed.
TEST(SignIn, ListVersionNeverWraps) {
  // One more than this is 0 in unsigned arithmetic, which would rank below the lists before it.
  constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
  struct Case {
    std::string name;
    uint64_t relayVersion, storedVersion;
    bool refused;
  } cases[] = {
      {"relay at the top", top, 5, true},
      {"stored at the top", 3, top, true},
      {"one below the top", top - 1, 5, false},
  };
  for (const auto& tc : cases) {
    Rig r;
    FakePhone p, gone;
    r.host.phones.push_back(p.AsPhone());
    // The stored list names a phone no longer paired: a new list is due.
    tunnel::AllowList a{.version = tc.storedVersion, .phones = {gone.id}};
    r.host.version = tc.storedVersion;
    r.host.list = *a.Sign(r.key);
    const std::string stored = r.host.list;
    r.Start();
    r.On();
    auto conn = r.Greet(1);
    ASSERT_TRUE(conn) << tc.name;
    conn->Push(ReadyFrame(tc.relayVersion, std::string(32, '\0')));
    if (!tc.refused) {
      ASSERT_TRUE(r.WaitState("connected")) << tc.name;
      auto f = conn->Next();
      ASSERT_TRUE(f) << tc.name;
      // Read with rd64 and not with AllowVersion: as an int64_t the top value is -1, which is also
      // AllowVersion's answer for a frame that holds no list.
      EXPECT_EQ(tunnel::rd64(*f, 1), top) << tc.name;
      EXPECT_EQ(r.host.version, top) << tc.name;
      continue;
    }
    ASSERT_TRUE(r.WaitState("waiting")) << tc.name;
    EXPECT_EQ(r.c->Status().LastError, "protocol") << tc.name;
    // Checked after the state is waiting, when the attempt has failed and a list would already
    // have been written.
    EXPECT_EQ(conn->Pending(), 0u) << tc.name << ": no list is sent";
    EXPECT_EQ(r.host.version, tc.storedVersion) << tc.name;
    EXPECT_EQ(r.host.list, stored) << tc.name << ": nothing is stored";
    auto logs = r.Logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
      return line.starts_with("remote: the relay link: protocol (") &&
             line.find("highest version") != std::string::npos;
    })) << tc.name;
  }
}

// A paired phone without a list makes the client sign one, and failStore makes the host refuse it.
// Storing has to come before sending, otherwise the relay could hold a list that the host does not
// know.
TEST(SignIn, ListThatCannotBeStored) {
  Rig r;
  FakePhone p;
  r.host.phones.push_back(p.AsPhone());
  r.host.failStore = true;
  r.Start();
  r.On();
  auto conn = r.Greet(1);
  ASSERT_TRUE(conn);
  conn->Push(ReadyFrame(0, std::string(32, '\0')));
  ASSERT_TRUE(r.WaitState("waiting"));
  EXPECT_EQ(r.c->Status().LastError, "protocol");
  EXPECT_EQ(conn->Pending(), 0u) << "a list that was not stored is not sent";
}

// Entry i lies between dial i+1 and dial i+2, so the six waits cover dials 1 to 7, and dials 8 and
// 9 belong to the wake. The last entry repeats, which is why 60 stands there twice.
TEST(Backoff, WaitsOnTheClock) {
  Rig r;
  r.Refuse(true);
  r.Start();
  r.On();
  ASSERT_TRUE(r.WaitDials(1));
  const int waits[] = {2, 5, 10, 30, 60, 60};
  for (size_t i = 0; i < std::size(waits); i++) {
    // The client must be asleep before the clock moves; otherwise its wait would count from the
    // later time and the next dial would not come.
    ASSERT_TRUE(r.clock.WaitForSleepers(1));
    EXPECT_EQ(r.c->Status().State, "waiting");
    EXPECT_EQ(r.c->Status().LastError, "network");
    r.clock.Advance(std::chrono::seconds(waits[i]));
    ASSERT_TRUE(r.WaitDials(i + 2)) << i;
  }
  auto t = r.DialTimes();
  for (size_t i = 0; i < std::size(waits); i++) {
    EXPECT_EQ(t[i + 1].Sub(t[i]), std::chrono::seconds(waits[i])) << i;
  }
  // A wake during a wait starts an attempt at once, with the table afresh.
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  // Another key counts as a change and ends the 60 s wait without any move of the clock. The
  // failure after it waits 2 s again.
  r.c->Configure(true, *tunnel::NewIdentity());
  ASSERT_TRUE(r.WaitDials(8));
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  r.clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(r.WaitDials(9));
}

TEST(Backoff, FactorAndLongWaits) {
  // The factor scales each entry; auth and replaced wait ten minutes without
  // it; a link that lasted a minute starts the table again.
  std::atomic<double> factor{0.5};
  // The client's thread calls Factor while the test changes the value further down, hence the
  // atomic.
  Rig r([&](Options& o) { o.Factor = [&] { return factor.load(); }; });
  r.Start();
  r.On();
  auto conn = r.Greet(1);
  ASSERT_TRUE(conn);
  conn->Push(ErrorFrame(2));
  ASSERT_TRUE(r.WaitState("waiting"));
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  // The full 600 s although the factor is 0.5; scaled it would be 300 s.
  r.clock.Advance(std::chrono::seconds(600));
  // The auth refusal moved the table on by one, though its own wait did not come from it.
  conn = r.Greet(2);
  ASSERT_TRUE(conn);
  conn->Drop();  // the second entry, 5 s x 0.5
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  r.clock.Advance(std::chrono::milliseconds(2500));
  conn = r.Conn(3);
  ASSERT_TRUE(conn);
  conn->Drop();  // 10 s x 0.5
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  r.clock.Advance(std::chrono::seconds(5));
  conn = r.SignIn(4);
  ASSERT_TRUE(conn);
  // Serving a minute, then failing: back to the first entry.
  r.clock.Advance(std::chrono::seconds(60));
  factor = 1.0;
  // The fake clock stands still between calls, so this is the exact time of the failure.
  base::Time failed = r.clock.Now();
  conn->Drop();
  ASSERT_TRUE(r.WaitState("waiting"));
  // The keep-alive of the dropped link sleeps on the same clock. Exactly one sleeper means that it
  // has gone and just the back-off is waiting.
  ASSERT_TRUE(Eventually([&] { return r.clock.Sleepers() == 1; }));
  r.clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(r.WaitDials(5));
  auto t = r.DialTimes();
  EXPECT_EQ(t[1].Sub(t[0]), std::chrono::seconds(600));
  EXPECT_EQ(t[2].Sub(t[1]), std::chrono::milliseconds(2500));
  EXPECT_EQ(t[3].Sub(t[2]), std::chrono::seconds(5));
  EXPECT_EQ(t[4].Sub(failed), std::chrono::seconds(2));
}

// On the fake clock: ping at 25 s, its answer judged at 35 s, ping at 50 s, judged at 60 s. Pings
// are due at multiples of 25 s from the start of serving, so 15 s remain after the first answer is
// judged.
TEST(KeepAlive, PingsAndGivesUpOnSilence) {
  Rig r;
  r.Start();
  r.On();
  auto conn = r.SignIn(1);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  r.clock.Advance(std::chrono::seconds(25));
  ASSERT_TRUE(Eventually([&] { return conn->Pings() == 1; }));
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  r.clock.Advance(std::chrono::seconds(10));  // answered: the link stays
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  EXPECT_FALSE(conn->Closed());
  // Set before the clock moves, so that the ping at 50 s already goes unanswered.
  conn->AnswerPings(false);
  r.clock.Advance(std::chrono::seconds(15));
  ASSERT_TRUE(Eventually([&] { return conn->Pings() == 2; }));
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  r.clock.Advance(std::chrono::seconds(10));
  ASSERT_TRUE(conn->WaitClosed());
  EXPECT_EQ(conn->CloseCode(), 1001);
  EXPECT_EQ(conn->CloseReason(), "no answer");
  ASSERT_TRUE(r.WaitState("waiting"));
  EXPECT_EQ(r.c->Status().LastError, "network");
}

// The link is connected when the frame arrives, so these cases go through Link::handle and not
// through the sign-in.
TEST(Serving, RelayFramesThatEndTheLink) {
  struct Case {
    std::string name, frame, word;
  };
  std::vector<Case> cases = {
      {"unexpected type", std::string("\x55", 1), "protocol"},
      {"empty message", "", "protocol"},
      {"malformed open", std::string("\x10\x00", 2), "protocol"},
      {"code 2", ErrorFrame(2), "auth"},
      {"code 8", ErrorFrame(8), "replaced"},
      {"code 5", ErrorFrame(5), "protocol"},
  };
  for (const auto& tc : cases) {
    Rig r;
    r.Start();
    r.On();
    auto conn = r.SignIn(1);
    ASSERT_TRUE(conn) << tc.name;
    conn->Push(tc.frame);
    ASSERT_TRUE(r.WaitState("waiting")) << tc.name;
    EXPECT_EQ(r.c->Status().LastError, tc.word) << tc.name;
    EXPECT_TRUE(conn->WaitClosed());
  }
}

// The relay refuses lists with code 6. Three refusals are each answered with a newer list, and the
// fourth ends the link.
TEST(Serving, ListRefusals) {
  Rig r;
  FakePhone p;
  r.host.phones.push_back(p.AsPhone());
  r.Start();
  r.On();
  auto conn = r.Greet(1);
  ASSERT_TRUE(conn);
  conn->Push(ReadyFrame(0, std::string(32, '\0')));
  ASSERT_EQ(AllowVersion(*conn->Next()), 1);
  conn->Push(testing::AllowOKFrame(4));
  conn->Push(testing::AllowOKFrame(2));  // lower: relayVersion stays 4
  // The host holds version 1 and the relay reported 4, so the first new list is 5. After that the
  // host's own version is the higher one and gives 6 and 7.
  for (int64_t want : {5, 6, 7}) {
    conn->Push(ErrorFrame(6));
    auto f = conn->Next();
    ASSERT_TRUE(f);
    EXPECT_EQ(AllowVersion(*f), want);
  }
  conn->Push(ErrorFrame(6));
  ASSERT_TRUE(r.WaitState("waiting"));
  EXPECT_EQ(r.c->Status().LastError, "protocol");
}

}  // namespace
}  // namespace orvane::remote
