/*
 * Tests which phones Sanitized keeps, what the settings reader accepts and how a settings change
 * is read. The phones are built from small private values, so each number stands for one key and
 * ID that really belong together; a case then spoils one part of such a phone. The expected phones
 * are mostly compared by name.
 */
#include "internal/config/remote.h"

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "internal/base/encoding.h"
#include "internal/base/names.h"
#include "internal/tunnel/ids.h"

namespace orvane::config {
namespace {

// The public key of the private value n (1 .. 65535) and the phone ID of it.
RemotePhone Phone(int n, std::string name = "phone") {
  // The private value is 32 bytes with the most significant first, so n fills the last two: 300
  // puts 1 in byte 30 and 44 in byte 31.
  std::string raw(32, '\0');
  raw[30] = static_cast<char>(n >> 8);
  raw[31] = static_cast<char>(n & 0xff);
  auto id = tunnel::ParseIdentity(raw);
  EXPECT_TRUE(id.has_value());
  std::string pub = id->Public();
  return {tunnel::PhoneID(pub).String(), pub, std::move(name), {}};
}

using base::Upper;

std::vector<std::string> Names(const Remote& r) {
  std::vector<std::string> out;
  for (const auto& p : r.Phones) out.push_back(p.Name);
  return out;
}

TEST(Remote, SanitizedPhones) {
  RemotePhone upper = Phone(1, "upper");
  upper.ID = Upper(upper.ID);
  RemotePhone mismatch = Phone(2, "mismatch");
  // A well-formed ID that belongs to another key, so only the comparison with the key's own phone
  // ID can refuse it.
  mismatch.ID = Phone(3).ID;
  RemotePhone off_curve = Phone(4, "off curve");
  // The last byte belongs to the y coordinate. Changing it keeps the length and the leading byte
  // right but moves the point off the curve.
  off_curve.Public[64] ^= 1;
  RemotePhone short_key = Phone(5, "short key");
  // 33 bytes is the length of a compressed key, but the leading byte is still that of an
  // uncompressed one.
  short_key.Public.resize(33);
  RemotePhone control = Phone(6, "bell\a");
  // U+202E turns the display right to left, so this name would be shown as "phone".
  RemotePhone bidi = Phone(7, "\u202eenohp");
  RemotePhone bad_id = Phone(8, "bad id");
  bad_id.ID = "not-an-id";
  RemotePhone empty{};

  struct Case {
    const char* name;
    std::vector<RemotePhone> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"upper-case id kept", {upper}, {"upper"}},
      {"id of another key", {mismatch}, {}},
      {"key off the curve", {off_curve}, {}},
      {"key too short", {short_key}, {}},
      {"control character in the name", {control}, {}},
      {"bidirectional control in the name", {bidi}, {}},
      {"id that does not read", {bad_id}, {}},
      {"empty entry", {empty}, {}},
      {"same id twice: the first wins", {Phone(9, "first"), Phone(9, "second")}, {"first"}},
      {"same id, upper and lower", {upper, Phone(1, "lower")}, {"upper"}},
      // Only kept phones count as taken: a bad entry does not block a good one.
      {"bad entry before a good one of the same id", {control, Phone(6, "good")}, {"good"}},
      {"order kept", {Phone(12, "b"), Phone(11, "a"), Phone(13, "c")}, {"b", "a", "c"}},
  };
  for (const auto& c : cases) {
    Remote r;
    r.Phones = c.in;
    EXPECT_EQ(Names(r.Sanitized()), c.want) << c.name;
  }

  // Names alone do not show how the ID is rewritten, so this checks that the upper-case ID comes
  // back in its canonical text with the key unchanged.
  Remote r;
  r.Phones = {upper};
  Remote s = r.Sanitized();
  ASSERT_EQ(s.Phones.size(), 1u);
  EXPECT_EQ(s.Phones[0].ID, Phone(1).ID);
  EXPECT_EQ(s.Phones[0].Public, upper.Public);
}

TEST(Remote, AtMost32Phones) {
  Remote r;
  r.Enabled = true;
  r.Version = 7;
  r.List = "signed";
  // The names count from 0 to 39, so the first and last name kept tell which phones stayed.
  for (int i = 0; i < 40; ++i) r.Phones.push_back(Phone(100 + i, std::to_string(i)));
  // A bad one among them takes no place.
  r.Phones.insert(r.Phones.begin() + 3, Phone(99, "bad\n"));
  // The bad phone sits at index 3 of 41. If it took a place, the last name kept would be "30" and
  // not "31".
  Remote s = r.Sanitized();
  ASSERT_EQ(s.Phones.size(), 32u);
  EXPECT_EQ(s.Phones.front().Name, "0");
  EXPECT_EQ(s.Phones.back().Name, "31");
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Version, 7u);
  EXPECT_EQ(s.List, "signed");
}

TEST(Remote, Json) {
  Remote r;
  base::JsonWriter w;
  r.WriteJson(w);
  EXPECT_EQ(w.Text(), R"({"enabled":false})");

  struct Case {
    const char* json;
    bool ok;
  };
  // The first two versions are the largest 64-bit value and one more. "AQID" is the bytes 1, 2, 3,
  // and "AQ-_" uses the URL-safe alphabet, which standard base64 does not have. The phone with ID
  // "x" reads without error because its content is left to Sanitized.
  const Case cases[] = {
      {R"({"version":18446744073709551615})", true},
      {R"({"version":18446744073709551616})", false},
      {R"({"version":-1})", false},
      {R"({"version":"1"})", false},
      {R"({"list":"AQID"})", true},
      {R"({"list":"AQI"})", false},  // padding is required
      {R"({"list":"AQ-_"})", false},
      {R"({"phones":[null]})", true},
      {R"({"phones":[{"id":"x","public":"","name":"","paired":"2025-01-02T03:04:05Z"}]})", true},
      {R"({"phones":[{"paired":"2025-01-02 03:04:05"}]})", false},
      {R"({"phones":[{"public":7}]})", false},
      {R"({"phones":"none"})", false},
      {R"({"enabled":1})", false},
  };
  for (const auto& c : cases) {
    Remote got;
    EXPECT_EQ(got.ReadJson(nlohmann::json::parse(c.json)).ok(), c.ok) << c.json;
  }
}

// What a settings change sets of remote viewing, read by its own reader:
// the switch alone, over the current value, which stays on any error.
TEST(RemoteChange, Reader) {
  struct Case {
    const char* json;
    bool ok;
    std::optional<bool> want;  // over a switch set on
  };
  const Case cases[] = {
      {R"({})", true, true},
      {R"({"enabled":false})", true, false},
      {R"({"ENABLED":false})", true, false},
      {R"({"enabled":null})", true, true},
      {R"({"enabled":1})", false, true},
      {R"({"enabled":"false"})", false, true},
      {R"({"enabled":false,"phones":[]})", false, true},  // the phones are no part of a change
      {R"({"relay":null})", false, true},
      {R"(true)", false, true},
  };
  for (const auto& c : cases) {
    // Starting from on, a false can only come from the change, and a refused change must still
    // show true.
    RemoteChange got{.Enabled = true};
    base::Error err = got.ReadJson(nlohmann::json::parse(c.json));
    EXPECT_EQ(err.ok(), c.ok) << c.json << ": " << err.Text();
    if (!c.ok) {
      EXPECT_TRUE(err.Text().starts_with("remote: ")) << err.Text();
    }
    EXPECT_EQ(got.Enabled, c.want) << c.json;
  }
}

}  // namespace
}  // namespace orvane::config
