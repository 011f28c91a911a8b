// The C++ side against the cross-language vectors, which node's own crypto
// wrote from fixed keys and nonces (testdata/make-vectors.mjs).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/base/encoding.h"
#include "internal/base/names.h"
#include "internal/tunnel/allow.h"
#include "internal/tunnel/frames.h"
#include "internal/tunnel/pairing.h"
#include "internal/tunnel/session.h"

namespace orvane::tunnel {
namespace {

// Parsed on first use and kept until the process ends, so the tests may hold references into it. A
// file that does not open leaves the text empty, on which parse throws, so a test cannot pass over
// no vectors. The tree is const: looking up a key with [] adds nothing, and the library requires
// the key to exist.
const nlohmann::json& V() {
  static const nlohmann::json v = [] {
    std::ifstream in(std::string(ORVANE_TESTDATA) + "/vectors.json");
    std::stringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str());
  }();
  return v;
}

// Bad hex marks the test as failed but lets it run on with an empty string: gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::string X(const nlohmann::json& j) {
  auto b = base::DecodeHex(j.get<std::string>());
  EXPECT_TRUE(b) << j;
  return b ? *b : std::string();
}

ID Id(const nlohmann::json& j) {
  ID id;
  std::string b = X(j);
  EXPECT_EQ(b.size(), 16u);
  // Bounded by both lengths: a short vector is not read past its end and a long one does not
  // overrun the 16 bytes.
  std::copy(b.begin(), b.begin() + std::min<size_t>(16, b.size()), id.bytes.begin());
  return id;
}

// A secret has the same 16 bytes as an id, so Id does the decoding and the length check.
Secret SecretOf(const nlohmann::json& j) {
  Secret s;
  s.bytes = Id(j).bytes;
  return s;
}

TEST(Vectors, Labels) {
  const auto& l = V()["labels"];
  const std::pair<const char*, const char*> cases[] = {
      {"device", kDeviceIDLabel},      {"phone", kPhoneIDLabel},          {"allow", kAllowLabel},
      {"agentAuth", kAgentAuthLabel},  {"phoneAuth", kPhoneAuthLabel},    {"pairKey", kPairKeyLabel},
      {"pairTag", kPairTagLabel},      {"request", kPairRequestLabel},    {"success", kPairSuccessLabel},
      {"failure", kPairFailureLabel},  {"transcript", kTranscriptLabel},  {"agentSig", kAgentSigLabel},
      {"phoneSig", kPhoneSigLabel},    {"keys", kSessionKeysLabel},
  };
  // The left side is a std::string, so the texts are compared and not the pointers.
  for (auto [name, value] : cases) EXPECT_EQ(l[name].get<std::string>(), value) << name;
}

TEST(Vectors, Base32AndIDs) {
  for (const auto& c : V()["base32"]) {
    ID id = Id(c["bytes"]);
    EXPECT_EQ(id.String(), c["text"].get<std::string>());
    // The vector's own text was matched above; parsing it in upper case shows that ParseID takes
    // either case.
    const std::string upper = base::Upper(c["text"].get<std::string>());
    auto back = ParseID(upper);
    ASSERT_TRUE(back) << upper;
    EXPECT_EQ(*back, id);
  }
  for (const auto& c : V()["refused"]) {
    auto r = ParseID(c.get<std::string>());
    ASSERT_FALSE(r) << c;
    EXPECT_EQ(r.error().Text(), "tunnel: not an id");
  }
  const auto& k = V()["keys"];
  auto agent = ParseIdentity(X(k["agent"]));
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->Public(), X(k["agentPublic"]));
  EXPECT_EQ(DeviceID(agent->Public()), Id(k["deviceId"]));
  EXPECT_EQ(DeviceID(agent->Public()).String(), k["deviceText"].get<std::string>());
  // The agent's key also goes through PhoneID, whose result has a vector of its own beside the
  // device id.
  EXPECT_EQ(PhoneID(agent->Public()), Id(k["agentAsPhoneId"]));
  EXPECT_EQ(PhoneID(X(k["phonePublic"])), Id(k["phoneId"]));
  EXPECT_EQ(PhoneID(X(k["phonePublic"])).String(), k["phoneText"].get<std::string>());
}

TEST(Vectors, SignIn) {
  const auto& s = V()["signin"];
  const auto& k = V()["keys"];
  auto hello = ParseHello(X(s["hello"]));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->host, X(s["host"]));
  EXPECT_EQ(hello->challenge, X(s["challenge"]));
  // The two messages share host and challenge; label and public key are what set them apart.
  EXPECT_EQ(AuthMessage(kAgentAuthLabel, hello->host, hello->challenge, X(k["agentPublic"])), X(s["agentMessage"]));
  EXPECT_EQ(AuthMessage(kPhoneAuthLabel, hello->host, hello->challenge, X(k["phonePublic"])), X(s["phoneMessage"]));
  for (auto [auth, msg, other] : {std::tuple{"agentAuth", "agentMessage", "phoneMessage"},
                                  std::tuple{"phoneAuth", "phoneMessage", "agentMessage"}}) {
    std::string frame = X(s[auth]);
    // One leading byte, a 65-byte public key from offset 1 and a 64-byte signature from offset 66:
    // 1 + 65 + 64 = 130.
    ASSERT_EQ(frame.size(), 130u);
    EXPECT_TRUE(Verify(frame.substr(1, 65), X(s[msg]), frame.substr(66))) << auth;
    // The other kind's label does not verify: an agent sign-in is no phone's.
    EXPECT_FALSE(Verify(frame.substr(1, 65), X(s[other]), frame.substr(66))) << auth;
    // Auth is given no kind, so agent and phone frames have to come out of the same layout,
    // leading byte included.
    EXPECT_EQ(Auth(frame.substr(1, 65), frame.substr(66)), frame);
  }
}

TEST(Vectors, SignedList) {
  const auto& a = V()["allow"];
  const auto& k = V()["keys"];
  AllowList list;
  // The version is a decimal string in the vectors; a JSON number would make this get throw.
  list.version = std::stoull(a["version"].get<std::string>());
  for (const auto& p : a["phones"]) list.phones.push_back(Id(p));
  EXPECT_EQ(list.body(), X(a["body"]));
  EXPECT_EQ(allowMessage(Id(k["deviceId"]), list.body()), X(a["message"]));
  EXPECT_TRUE(VerifyAllowList(X(k["agentPublic"]), X(a["signed"])));
  EXPECT_EQ(ListDigest(X(a["signed"])), X(a["digest"]));
  auto agent = ParseIdentity(X(k["agent"]));
  ASSERT_TRUE(agent);
  auto ours = list.Sign(*agent);
  ASSERT_TRUE(ours);
  // The last 64 bytes are our own signature, which need not equal the vector's; it is checked by
  // verifying the whole list below.
  EXPECT_EQ(ours->substr(0, ours->size() - 64), X(a["body"]));
  EXPECT_TRUE(VerifyAllowList(X(k["agentPublic"]), *ours));
}

TEST(Vectors, Pairing) {
  const auto& p = V()["pairing"];
  const auto& k = V()["keys"];
  ID device = Id(k["deviceId"]);
  ID phone = Id(k["phoneId"]);
  Secret secret = SecretOf(p["secret"]);
  EXPECT_EQ(secret.String(), p["secretText"].get<std::string>());
  EXPECT_EQ(PairLink(p["relay"].get<std::string>(), device, secret), p["link"].get<std::string>());
  EXPECT_EQ(PairTag(secret, device), X(p["tag"]));
  EXPECT_EQ(pairKey(secret, device), X(p["key"]));
  auto req = OpenPairRequest(X(p["request"]), secret, device);
  ASSERT_TRUE(req) << req.error().Text();
  EXPECT_EQ(req->publicKey, X(k["phonePublic"]));
  EXPECT_EQ(req->name, X(p["name"]));
  // The nonce is passed in, so the sealed answer is the same on each run and can be compared byte
  // for byte; the failure below works alike.
  auto ok = sealPairSuccessWith(X(p["successNonce"]), X(k["agentPublic"]), X(p["label"]), secret, device, phone);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, X(p["success"]));
  auto fail = sealPairFailureWith(X(p["failureNonce"]), p["failureCode"].get<uint8_t>(), secret, device, phone);
  ASSERT_TRUE(fail);
  EXPECT_EQ(*fail, X(p["failure"]));
}

TEST(Vectors, HandshakeAndRecords) {
  const auto& h = V()["handshake"];
  const auto& k = V()["keys"];
  auto agent = ParseIdentity(X(k["agent"]));
  ASSERT_TRUE(agent);
  auto eph = EcdhKey::FromScalar(X(h["agentEphemeral"]));
  ASSERT_TRUE(eph);
  EXPECT_EQ(eph->Public(), X(h["agentEphemeralPublic"]));
  // Key, hello, ephemeral key and nonce are all fixed, which fixes the transcript and the shared
  // secret too. The agent's signature is still made anew.
  auto answered = answerPhoneWith(*agent, X(k["phonePublic"]), X(h["hello"]), *eph, X(h["agentNonce"]));
  ASSERT_TRUE(answered) << answered.error().Text();
  EXPECT_EQ(answered->handshake.t, X(h["transcript"]));
  EXPECT_EQ(answered->handshake.shared, X(h["shared"]));
  // Only the first 82 bytes are compared. The vector's signature is verified on its own below,
  // since ours differs from it.
  EXPECT_EQ(answered->reply.substr(0, 82), X(h["reply"]).substr(0, 82));
  EXPECT_TRUE(Verify(agent->Public(), agentSigned(X(h["transcript"])), X(h["agentSignature"])));

  // The keys hang on both signatures, so the finish is checked over the
  // vector's agent signature rather than our fresh one.
  AgentHandshake hs = answered->handshake;
  // Only the copy gets the vector's signature; answered->handshake keeps ours, which the refusal
  // further down needs.
  hs.sigA = X(h["agentSignature"]);
  auto keys = sessionKeys(hs.shared, hs.t, hs.sigA, X(h["phoneSignature"]));
  ASSERT_TRUE(keys);
  // The pair is ordered by direction: first for records from the phone, second for those to it.
  EXPECT_EQ(keys->first, X(h["phoneToAgent"]));
  EXPECT_EQ(keys->second, X(h["agentToPhone"]));
  auto ch = hs.Finish(X(h["finish"]));
  ASSERT_TRUE(ch) << ch.error().Text();
  EXPECT_FALSE(answered->handshake.Finish(X(h["finish"])));  // signed over another agent signature

  // One channel serves all the records, so they have to be taken in the file's order: each Seal is
  // checked against the count reached by those before it.
  for (const auto& r : V()["records"]) {
    SCOPED_TRACE(r["record"].get<std::string>().substr(0, 24));
    std::string body = X(r["body"]);
    if (r["dir"] == "phoneToAgent") {
      auto got = ch->Open(X(r["record"]));
      ASSERT_TRUE(got);
      EXPECT_EQ(got->kind, r["kind"].get<int>());
      EXPECT_EQ(got->stream, r["stream"].get<uint32_t>());
      EXPECT_EQ(got->body, body);
    } else {
      // Compared before sealing, so that a count out of step stops the test here and does not show
      // up as differing record bytes.
      ASSERT_EQ(ch->sent, r["counter"].get<uint64_t>());
      auto rec = ch->Seal(r["kind"].get<uint8_t>(), r["stream"].get<uint32_t>(), body);
      ASSERT_TRUE(rec);
      // Seal is given no nonce, and the same channel state and input have to give the vector's
      // exact bytes.
      EXPECT_EQ(*rec, X(r["record"]));
    }
  }
}

}  // namespace
}  // namespace orvane::tunnel
