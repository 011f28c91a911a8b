// The test relay's own checks, with the agent's WebSocket client as both an
// agent and a phone: sign-in, the kept list, routing with rewritten numbers,
// the payload bounds and the web files it refuses.
#include "tests/peers/relay.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/base/eventually_test.h"
#include "internal/tunnel/allow.h"
#include "internal/tunnel/frames.h"
#include "internal/wsock/wsock.h"
#include "tests/peers/net.h"

namespace orvane::peers {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
namespace frame = tunnel::frame;

// The context is made on the first call and kept for the whole process, so its 120 seconds are one
// budget for all the dials of a run, not a new allowance for each.
base::Context Ctx() {
  static auto c = base::WithTimeout(base::Context::Background(), 120s);
  return c.first;
}

// The type byte is followed by the parts as they are, with no lengths or separators:
// B(frame::kError, {"\x02"}) is two bytes. A literal part ends at its first zero byte, so parts
// that hold zeros must come in as a std::string.
std::string B(uint8_t type, std::initializer_list<std::string_view> parts = {}) {
  std::string out(1, static_cast<char>(type));
  for (auto p : parts) out += p;
  return out;
}
// A view into the ID's own bytes, not a copy, so the ID must outlive the expression that uses it.
// A temporary ID lasts just long enough inside one Send call.
std::string_view Id(const tunnel::ID& id) { return {reinterpret_cast<const char*>(id.bytes.data()), 16}; }

struct Peer {
  std::unique_ptr<wsock::Conn> c;
  tunnel::Identity key;
  tunnel::ID id;
  std::string hello;

  // The deadline is set anew for each read, so a silent relay fails the test after 60 seconds
  // instead of hanging it. Tests that expect the link to be over call this directly and want the
  // error.
  base::Result<std::string> Read() {
    c->SetReadDeadline(std::chrono::steady_clock::now() + 60s);
    return c->ReadMessage();
  }
  // A failed ASSERT here leaves Send alone, not the calling test, which goes on to its next read.
  void Send(std::string_view f) { ASSERT_FALSE(c->WriteMessage(f, 30s)); }
  // The next frame, which must be there.
  std::string Next() {
    // On failure the test goes on with an empty string, which matches no expected frame since each
    // has at least a type byte.
    auto m = Read();
    EXPECT_TRUE(m) << m.error().Text();
    return m ? *m : std::string();
  }
};

// Decides the endpoint, the default signing label and how the ID is derived from the key.
enum class Kind { kAgent, kPhone };

// Connects and answers the hello with an auth over message signed by key;
// returns the peer and the relay's answer to the auth.
std::pair<Peer, std::string> Connect(Relay& relay, Kind kind, const tunnel::Identity& key,
                                     const char* label = nullptr, bool spoil = false) {
  Peer p{nullptr, key, {}, {}};
  auto c = wsock::Dial(Ctx(), "ws://127.0.0.1:" + std::to_string(relay.Port()) +
                                  (kind == Kind::kAgent ? "/v1/agent" : "/v1/phone"), {});
  EXPECT_TRUE(c) << c.error().Text();
  // A function that returns a value cannot use ASSERT, so each failed step is recorded by EXPECT
  // and then returns early with an empty answer.
  if (!c) return {std::move(p), ""};
  p.c = std::move(*c);
  // The hello has to be read before the auth can be built, because the signature covers its
  // challenge.
  p.hello = p.Next();
  auto h = tunnel::ParseHello(p.hello);
  EXPECT_TRUE(h);
  if (!h) return {std::move(p), ""};
  // The fixture's relay names no host of its own, so the hello repeats the dialled name, without
  // the port.
  EXPECT_EQ(h->host, "127.0.0.1");
  // A caller's label replaces the one proper to the link, which yields a genuine signature made
  // for the wrong purpose.
  if (!label) label = kind == Kind::kAgent ? tunnel::kAgentAuthLabel : tunnel::kPhoneAuthLabel;
  auto sig = key.Sign(tunnel::AuthMessage(label, h->host, h->challenge, key.Public()));
  EXPECT_TRUE(sig);
  std::string s = *sig;
  // Flipping one bit keeps the length, so the frame is still well formed and just the signature
  // check can fail.
  if (spoil) s[10] ^= 1;
  p.Send(tunnel::Auth(key.Public(), s));
  // Worked out from the key on this side, so it is set even when the relay refuses the sign-in.
  p.id = kind == Kind::kAgent ? tunnel::DeviceID(key.Public()) : tunnel::PhoneID(key.Public());
  auto answer = p.Next();
  return {std::move(p), answer};
}

Peer SignedIn(Relay& relay, Kind kind, const tunnel::Identity& key) {
  auto [p, answer] = Connect(relay, kind, key);
  EXPECT_EQ(tunnel::Type(answer), frame::kReady);
  // The move must be spelled out: p is a structured binding into a hidden pair, which is not moved
  // implicitly, and Peer cannot be copied because it owns its connection.
  return std::move(p);
}

tunnel::Identity NewKey() { return *tunnel::Identity::New(); }

// The signing key need not belong to the agent that sends the list, which lets a test offer one
// device a list signed by another.
std::string SignedList(const tunnel::Identity& key, uint64_t version, std::vector<tunnel::ID> phones) {
  return *tunnel::AllowList{version, std::move(phones)}.Sign(key);
}

// Each test gets its own relay and keys, so no kept list, offer or session carries over from one
// test to the next. Peers held by a derived fixture are destroyed before the relay.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(relay.Start()) << relay.error(); }
  Relay relay;
  tunnel::Identity agentKey = NewKey(), phoneKey = NewKey();
};

TEST_F(RelayTest, SignInChecks) {
  struct Case {
    const char* name;
    Kind kind;
    const char* label;
    bool spoil;
    // Code handed to RefuseSignIn before the row connects; 0 lets the normal checks decide.
    uint8_t refuse;
    std::string want;  // the answer frame
  };
  // A device with no kept list is told version 0 and 32 zero bytes in the place of the list's
  // digest.
  const std::string agentReady = B(frame::kReady, {tunnel::u64(0), std::string(32, '\0')});
  const Case cases[] = {
      {"agent", Kind::kAgent, nullptr, false, 0, agentReady},
      {"phone", Kind::kPhone, nullptr, false, 0, B(frame::kReady)},
      {"phone label on the agent link", Kind::kAgent, tunnel::kPhoneAuthLabel, false, 0, B(frame::kError, {"\x02"})},
      {"agent label on the phone link", Kind::kPhone, tunnel::kAgentAuthLabel, false, 0, B(frame::kError, {"\x02"})},
      {"broken signature", Kind::kAgent, nullptr, true, 0, B(frame::kError, {"\x02"})},
      {"refused as busy", Kind::kAgent, nullptr, false, 7, B(frame::kError, {"\x07"})},
      {"refused as rate", Kind::kPhone, nullptr, false, 3, B(frame::kError, {"\x03"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every row, zero included, so that a row's refusal does not leak into the next one.
    relay.RefuseSignIn(RelayEnd::kAll, c.refuse);
    // A new key per row means the relay holds no list for it and no earlier link that it would
    // replace.
    auto [p, answer] = Connect(relay, c.kind, NewKey(), c.label, c.spoil);
    EXPECT_EQ(answer, c.want);
    if (tunnel::Type(answer) == frame::kError) {
      EXPECT_FALSE(p.Read()) << "the relay closes after a refusal";
    }
  }
  // Each hello carries a fresh challenge.
  auto [a, x] = Connect(relay, Kind::kPhone, phoneKey);
  // The answers x and y go unchecked because the last row left refusal code 3 in force. The hello
  // comes before the auth, so the challenges can still be compared.
  auto [b, y] = Connect(relay, Kind::kPhone, phoneKey);
  EXPECT_NE(tunnel::ParseHello(a.hello)->challenge, tunnel::ParseHello(b.hello)->challenge);
}

TEST_F(RelayTest, KeepsTheNewestListAcrossConnections) {
  auto phone = tunnel::PhoneID(phoneKey.Public());
  std::string v2 = SignedList(agentKey, 2, {phone});
  {
    // The inner scope ends this link, so the sign-in after it shows that the list outlives the
    // connection that brought it.
    Peer a = SignedIn(relay, Kind::kAgent, agentKey);
    struct Step {
      const char* name;
      std::string list;
      std::string want;
    };
    // The order matters: the first step makes version 2 the kept one, and that is what turns
    // another version 2 into a repeat and version 1 into an old list. The refused steps all get
    // code 6 on a link that stays open.
    const Step steps[] = {
        {"first list", v2, B(frame::kAllowOK, {tunnel::u64(2)})},
        {"same version", SignedList(agentKey, 2, {}), B(frame::kError, {"\x06"})},
        {"older version", SignedList(agentKey, 1, {}), B(frame::kError, {"\x06"})},
        {"signed by another device", SignedList(NewKey(), 9, {}), B(frame::kError, {"\x06"})},
        {"cut short", v2.substr(0, v2.size() - 1), B(frame::kError, {"\x06"})},
    };
    for (const auto& s : steps) {
      SCOPED_TRACE(s.name);
      a.Send(tunnel::Allow(s.list));
      EXPECT_EQ(a.Next(), s.want);
    }
    // Compared byte for byte, so none of the four refused lists replaced or altered the kept one.
    EXPECT_EQ(relay.KeptList(a.id), v2);
  }
  // A new link of the same device is told what is kept; a second one
  // replaces the first, which learns it with error 8.
  auto [first, ready] = Connect(relay, Kind::kAgent, agentKey);
  EXPECT_EQ(ready, B(frame::kReady, {tunnel::u64(2), tunnel::ListDigest(v2)}));
  Peer second = SignedIn(relay, Kind::kAgent, agentKey);
  EXPECT_EQ(first.Next(), B(frame::kError, {"\x08"}));
  EXPECT_FALSE(first.Read());
  // Both links have the same device ID, so this also shows that the end of the first does not mark
  // the device as gone.
  EXPECT_TRUE(relay.AgentConnected(second.id));
}

// An agent with the phone on its list, and the phone, both signed in.
struct Pairing {
  Peer agent, phone;
};

class RelayRoutes : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    agent = SignedIn(relay, Kind::kAgent, agentKey);
    // The answer is awaited before the phone acts. Agent and phone use separate connections with
    // no order between them, so an early open could reach the relay before the list and be
    // refused.
    agent.Send(tunnel::Allow(SignedList(agentKey, 1, {tunnel::PhoneID(phoneKey.Public())})));
    ASSERT_EQ(tunnel::Type(agent.Next()), frame::kAllowOK);
    phone = SignedIn(relay, Kind::kPhone, phoneKey);
  }
  // Opens phone session num; returns the relay's number on the agent link.
  uint32_t Open(uint32_t num) {
    // The number is the phone's own choice; the agent sees the one the relay picks. Both resulting
    // frames are read here, so the next read on either link returns what the test itself causes.
    phone.Send(B(frame::kOpen, {Id(agent.id), tunnel::u32(num)}));
    auto open = tunnel::ParseOpenToAgent(agent.Next());
    EXPECT_TRUE(open);
    EXPECT_EQ(open->phone, phone.id);
    EXPECT_EQ(phone.Next(), B(frame::kOpened, {tunnel::u32(num)}));
    return open ? open->session : 0;
  }
  Peer agent, phone;
};

TEST_F(RelayRoutes, OpensOnlyForAConnectedAgentAndAListedPhone) {
  // A phone not on the list is refused with reason 2, an unknown device with 1.
  Peer stranger = SignedIn(relay, Kind::kPhone, NewKey());
  stranger.Send(B(frame::kOpen, {Id(agent.id), tunnel::u32(1)}));
  EXPECT_EQ(stranger.Next(), tunnel::Close(1, 2));
  phone.Send(B(frame::kOpen, {Id(tunnel::DeviceID(NewKey().Public())), tunnel::u32(5)}));
  EXPECT_EQ(phone.Next(), tunnel::Close(5, 1));

  // Two sessions get distinct numbers on the agent's link; data and close
  // travel with the number of the link that carries them.
  uint32_t s1 = Open(7), s2 = Open(8);
  EXPECT_NE(s1, s2);
  // Phone number 8 becomes s2 on the agent's link, and on the way back s1 becomes 7.
  phone.Send(tunnel::Data(8, "hello agent"));
  EXPECT_EQ(agent.Next(), tunnel::Data(s2, "hello agent"));
  agent.Send(tunnel::Data(s1, "hello phone"));
  EXPECT_EQ(phone.Next(), tunnel::Data(7, "hello phone"));
  agent.Send(tunnel::Close(s1, 3));
  EXPECT_EQ(phone.Next(), tunnel::Close(7, 3));
  phone.Send(tunnel::Data(7, "after the close"));  // dropped: the session is gone
  // One session remains, the phone's number 8. The count is polled because the relay's I/O thread
  // changes it while the test runs.
  EXPECT_TRUE(Eventually([&] { return relay.Sessions() == 1; }));

  // The agent going away ends the phone's remaining session as offline.
  EXPECT_FALSE(agent.c->Close(1000, ""));
  EXPECT_EQ(phone.Next(), tunnel::Close(8, 1));
  // The close just read shows that the relay has noticed the agent's departure, so this open
  // cannot race with it.
  phone.Send(B(frame::kOpen, {Id(agent.id), tunnel::u32(9)}));
  EXPECT_EQ(phone.Next(), tunnel::Close(9, 1));
}

TEST_F(RelayRoutes, PayloadBoundsCloseThePhonesSession) {
  struct Case {
    const char* name;
    size_t size;
    bool forwarded;
  };
  const Case cases[] = {
      {"one byte", 1, true},
      {"largest", tunnel::kMaxDataPayload, true},
      {"empty", 0, false},
      {"one over", tunnel::kMaxDataPayload + 1, false},
  };
  uint32_t num = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row opens a new session, numbers 11 to 14, because a refused payload ends the one it
    // was sent on.
    uint32_t s = Open(++num);
    std::string payload(c.size, 'p');
    phone.Send(tunnel::Data(num, payload));
    // Both ends send before either reads. In a refused row the frame handled first ends the
    // session and the other finds it gone, so each end reads a single close whichever wins.
    agent.Send(tunnel::Data(s, payload));
    if (c.forwarded) {
      EXPECT_EQ(agent.Next(), tunnel::Data(s, payload));
      EXPECT_EQ(phone.Next(), tunnel::Data(num, payload));
    } else {
      // Both ends learn that the session is over; nothing is forwarded.
      EXPECT_EQ(agent.Next(), tunnel::Close(s, 2));
      EXPECT_EQ(phone.Next(), tunnel::Close(num, 2));
    }
  }
  // A faulty relay forwards what a sound one refuses.
  relay.SetFaulty(true);
  uint32_t s = Open(++num);
  phone.Send(tunnel::Data(num, std::string(tunnel::kMaxDataPayload + 1, 'q')));
  EXPECT_EQ(agent.Next(), tunnel::Data(s, std::string(tunnel::kMaxDataPayload + 1, 'q')));
  // Sent on the same session as the oversized payload, so its arrival also shows that the first
  // one did not end the session.
  phone.Send(tunnel::Data(num, ""));
  EXPECT_EQ(agent.Next(), tunnel::Data(s, ""));
}

TEST_F(RelayRoutes, PairingNeedsAnOfferedTagAndABoundedRequest) {
  std::string tag(16, 't');
  auto pair = [&](uint32_t num, std::string_view t, size_t size) {
    // The tag and the request follow the device and number directly, so size sets the length of
    // the request alone.
    phone.Send(B(frame::kPair, {Id(agent.id), tunnel::u32(num), t, std::string(size, 'r')}));
  };
  pair(1, tag, 10);
  EXPECT_EQ(phone.Next(), tunnel::Close(1, 2)) << "no offer registered yet";
  agent.Send(tunnel::PairOffer(tag));
  // The offer and the phone's next request travel on different links, so the test waits until the
  // relay holds the tag.
  ASSERT_TRUE(Eventually([&] { return relay.Offers(agent.id) == 1; }));
  struct Case {
    const char* name;
    size_t size;
    bool forwarded;
  };
  const Case cases[] = {
      {"one byte", 1, true},
      {"largest", tunnel::kMaxPairRequest, true},
      {"empty", 0, false},
      {"one over", tunnel::kMaxPairRequest + 1, false},
  };
  uint32_t num = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The one offer serves all the rows: a forwarded request does not use up its tag. The rows
    // take numbers 2 to 5.
    pair(++num, tag, c.size);
    if (!c.forwarded) {
      EXPECT_EQ(phone.Next(), tunnel::Close(num, 2));
      continue;
    }
    auto req = tunnel::ParsePairToAgent(agent.Next());
    ASSERT_TRUE(req);
    EXPECT_EQ(req->phone, phone.id);
    EXPECT_EQ(req->pairing, std::string(c.size, 'r'));
    // The agent answers under the relay's number, and the phone gets the result under its own.
    agent.Send(tunnel::PairResult(req->request, "answer"));
    EXPECT_EQ(phone.Next(), tunnel::PairResult(num, "answer"));
  }
  relay.SetFaulty(true);
  pair(++num, tag, tunnel::kMaxPairRequest + 1);
  // The two refused rows were not forwarded: had either reached the agent, it would be read here
  // instead. This request, number 6, is left unanswered on purpose for the step below.
  auto raw = agent.Next();
  EXPECT_EQ(raw.size(), 21 + tunnel::kMaxPairRequest + 1) << "forwarded unchecked";
  relay.SetFaulty(false);
  // The agent leaving answers its unanswered request as offline; with no
  // agent, a new one gets reason 1 at once.
  EXPECT_FALSE(agent.c->Close(1000, ""));
  EXPECT_EQ(phone.Next(), tunnel::Close(num, 1));
  EXPECT_TRUE(Eventually([&] { return !relay.AgentConnected(agent.id); }));
  pair(++num, tag, 10);
  EXPECT_EQ(phone.Next(), tunnel::Close(num, 1));
}

TEST_F(RelayRoutes, FaultSwitches) {
  uint32_t s = Open(1);
  relay.CloseSessions(3);
  EXPECT_EQ(agent.Next(), tunnel::Close(s, 3));
  EXPECT_EQ(phone.Next(), tunnel::Close(1, 3));

  // The hex escape ends at the g, which is no hex digit, so the message is the byte 0x55 followed
  // by the word.
  relay.Inject(RelayEnd::kAgents, "\x55garbage");
  EXPECT_EQ(agent.Next(), "\x55garbage");
  relay.InjectText(RelayEnd::kPhones, "text");
  EXPECT_FALSE(phone.Read()) << "a text message fails the binary-only reader";

  // With a delay the frames still arrive, in order.
  relay.SetDelay(50ms);
  // The text message failed the old link's reader, so the phone signs in again. The delay is
  // already on and holds the sign-in and open frames too.
  phone = SignedIn(relay, Kind::kPhone, phoneKey);
  uint32_t s2 = Open(2);
  // The three frames go out without waiting for one another, so a relay that reordered held frames
  // would show it.
  for (int i = 0; i < 3; ++i) phone.Send(tunnel::Data(2, std::to_string(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(agent.Next(), tunnel::Data(s2, std::to_string(i)));
  relay.SetDelay(0ms);

  relay.Drop(RelayEnd::kAgents);
  EXPECT_FALSE(agent.Read());
  EXPECT_EQ(phone.Next(), tunnel::Close(2, 1));
  // Dropping one end leaves the other's links up; the phone loses its session, not its connection.
  EXPECT_EQ(relay.PhonesConnected(), 1u);
}

// One GET over a plain socket; the status code, or 0.
int Get(uint16_t port, const std::string& path, std::string* body = nullptr) {
  net::Socket fd = net::ConnectLoopback(port);
  if (fd == net::kNoSocket) return 0;
  // Connection: close makes the relay end the connection after its answer, which is how the read
  // loop knows that it has everything.
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)net::SendAll(fd, req);
  std::string got;
  char buf[4096];
  for (long n; (n = net::Recv(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  net::Close(fd);
  if (body) *body = got.substr(got.find("\r\n\r\n") + 4);
  // In "HTTP/1.1 200 OK" the code is the three characters from index 9. An answer of 12 bytes or
  // fewer counts as none.
  return got.size() > 12 ? std::stoi(got.substr(9, 3)) : 0;
}

TEST(RelayFiles, ServesTheAppButNotItsLibrariesOr3D) {
  Relay relay({.listen = "127.0.0.1:0", .web = ORVANE_SOURCE_DIR "/web", .dev = true, .host = ""});
  ASSERT_TRUE(relay.Start()) << relay.error();
  std::string info;
  EXPECT_EQ(Get(relay.Port(), "/v1/info", &info), 200);
  // An exact text match, so the order and spacing of the members count as well.
  EXPECT_EQ(info, R"({"relay":true,"dev":true})");
  struct Case {
    const char* path;
    int want;
  };
  // The refusals must hold for the path as resolved, not as written: %6c is the letter l, so
  // /%6cib/x.js is /lib/x.js, and the dot segments lead to the same withheld files. The plain
  // socket sends these paths untouched, where an HTTP client might tidy them first. A GET of
  // /v1/agent without a WebSocket upgrade and a broken escape such as %zz are answered 404 too.
  const Case cases[] = {
      {"/", 200},           {"/tunnel.js", 200},    {"/i18n/en.json", 200},   {"/map3d.js", 404},
      {"/lib/x.js", 404},   {"/%6cib/x.js", 404},   {"/./map3d.js", 404},     {"/a/../lib/x.js", 404},
      {"/v1/agent", 404},   {"/%zz", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(relay.Port(), c.path), c.want) << c.path;
}

}  // namespace
}  // namespace orvane::peers
