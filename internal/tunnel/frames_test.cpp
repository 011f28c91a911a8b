/*
 * Checks the relay frame readers and writers against byte strings built by hand. A table holds
 * valid frames for the eight readers, and one loop trims, extends and relabels each of them. Other
 * tests try field bounds, then decode frames whose bytes differ from one another so that a shifted
 * or reversed field shows up. Frames such as hello and ready have no writer in the header, so they
 * are spelled out here, while data and close also make a round trip through both sides.
 */
#include "internal/tunnel/frames.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvane::tunnel {
namespace {

// Each int is narrowed to one char, so values like 0xff need no cast in the list. Zero bytes are
// kept, which a string built from a C literal would lose.
std::string Bytes(std::initializer_list<int> b) {
  std::string out;
  for (int v : b) out += static_cast<char>(v);
  return out;
}

// Puts 35 bytes before the host: type, version, 32 of challenge and one length byte. Hello(13) is
// thus 48 bytes long. The length is cast to a single byte, so hostLen must stay at or below 255
// for the frame to be consistent.
std::string Hello(size_t hostLen, int version = 1) {
  return Bytes({0x01, version}) + std::string(32, 'c') + static_cast<char>(hostLen) + std::string(hostLen, 'h');
}

// One table row. The readers return different result types, so each is wrapped to give a plain
// bool and a single loop can drive them all.
struct Reader {
  const char* name;
  std::function<bool(std::string_view)> read;  // true when it parses
  std::string valid;
  bool shorterFails = true;  // variable frames at their largest may lose a byte,
  bool longerFails = true;   // and at their smallest gain one
};

std::vector<Reader> Readers() {
  // The flags depend on where a valid frame sits in its range. The six-byte data frame has one
  // payload byte: losing it leaves an empty payload, which is refused, while a seventh byte is
  // just more payload. At 65000 payload bytes the reverse holds. Both hellos keep the defaults
  // because their length byte fixes the total size.
  return {
      {"hello", [](auto f) { return bool(ParseHello(f)); }, Hello(13)},
      {"hello, longest host", [](auto f) { return bool(ParseHello(f)); }, Hello(255)},
      {"ready", [](auto f) { return bool(ParseReadyAgent(f)); }, Bytes({0x03}) + std::string(40, '\x07')},
      {"open", [](auto f) { return bool(ParseOpenToAgent(f)); }, Bytes({0x10}) + std::string(20, '\x01')},
      {"data", [](auto f) { return bool(ParseData(f)); }, Bytes({0x12, 0, 0, 0, 9, 0x42}), true, false},
      {"data, largest payload", [](auto f) { return bool(ParseData(f)); },
       Bytes({0x12, 0, 0, 0, 9}) + std::string(65000, 'p'), false, true},
      {"close", [](auto f) { return bool(ParseClose(f)); }, Bytes({0x13, 0, 0, 0, 9, 4})},
      {"pair", [](auto f) { return bool(ParsePairToAgent(f)); }, Bytes({0x20}) + std::string(20, '\x02') + "r", true,
       false},
      {"pair, longest request", [](auto f) { return bool(ParsePairToAgent(f)); },
       Bytes({0x20}) + std::string(20, '\x02') + std::string(512, 'r'), false, true},
      {"allowOK", [](auto f) { return bool(ParseAllowOK(f)); }, Bytes({0x31, 0, 0, 0, 0, 0, 0, 0, 5})},
      {"error", [](auto f) { return bool(ParseError(f)); }, Bytes({0x7f, 7})},
  };
}

TEST(Frames, ExactLengthsOnly) {
  for (const auto& r : Readers()) {
    SCOPED_TRACE(r.name);
    // The untouched frame must parse first, otherwise the refusals below would prove nothing.
    EXPECT_TRUE(r.read(r.valid));
    EXPECT_EQ(r.read(r.valid.substr(0, r.valid.size() - 1)), !r.shorterFails);
    EXPECT_EQ(r.read(r.valid + "x"), !r.longerFails);
    EXPECT_FALSE(r.read(""));
    // None of these values is the type of a reader in the table. Four of them, 0x11, 0x21, 0x22
    // and 0x30, are real frame types that no reader here takes. Only the first byte changes, so
    // the length stays right and the type alone causes the refusal.
    for (int t : {0x00, 0x04, 0x11, 0x21, 0x22, 0x30, 0x7e, 0xff}) {
      std::string other = r.valid;
      other[0] = static_cast<char>(t);
      EXPECT_FALSE(r.read(other)) << t;
    }
  }
}

TEST(Frames, VariableFieldBounds) {
  // Type and session only, so the payload length is exactly what the test appends: 0, 65000 or
  // 65001.
  const std::string open = Bytes({0x12, 0, 0, 0, 1});
  EXPECT_FALSE(ParseData(open));
  EXPECT_TRUE(ParseData(open + std::string(65000, 'p')));
  EXPECT_FALSE(ParseData(open + std::string(65001, 'p')));
  const std::string pair = Bytes({0x20}) + std::string(20, '\x02');
  EXPECT_FALSE(ParsePairToAgent(pair));
  // One byte above kMaxPairRequest, which is 512.
  EXPECT_FALSE(ParsePairToAgent(pair + std::string(513, 'r')));

  // Each hello has a single defect. In the length cases the byte says 12 or 14 while 13 host bytes
  // follow, or 255 while 256 follow; one byte cannot state 256 at all.
  const std::pair<const char*, std::string> hellos[] = {
      {"version 2", Hello(13, 2)},
      {"version 0", Hello(13, 0)},
      {"no host", Hello(0)},
      {"length byte one short", Bytes({0x01, 1}) + std::string(32, 'c') + '\x0c' + std::string(13, 'h')},
      {"length byte one long", Bytes({0x01, 1}) + std::string(32, 'c') + '\x0e' + std::string(13, 'h')},
      {"256 bytes of host", Bytes({0x01, 1}) + std::string(32, 'c') + '\xff' + std::string(256, 'h')},
  };
  for (const auto& [name, f] : hellos) {
    auto r = ParseHello(f);
    // Stops the test here on success, since the next lines read the error of a failed result.
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(base::Is(r.error(), ErrMalformedFrame())) << name;
    EXPECT_EQ(r.error().Text(), "tunnel: malformed frame");
  }
}

TEST(Frames, FieldsRead) {
  std::string challenge(32, '\0');
  // Counting bytes 0 to 31 reveal a challenge read from the wrong offset, and the leading zero
  // shows that it isn't handled as a C string.
  for (int i = 0; i < 32; ++i) challenge[i] = static_cast<char>(i);
  // The hex escape ends at the r, which is no hex digit, so the literal is the length byte 5 and
  // then the host.
  auto hello = ParseHello(Bytes({0x01, 1}) + challenge + "\x05relay");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->challenge, challenge);
  EXPECT_EQ(hello->host, "relay");

  std::string phone(16, '\0');
  for (int i = 0; i < 16; ++i) phone[i] = static_cast<char>(0xa0 + i);
  auto open = ParseOpenToAgent(Bytes({0x10, 0x01, 0x02, 0x03, 0x04}) + phone);
  ASSERT_TRUE(open);
  // Four different bytes fix the order as big-endian.
  EXPECT_EQ(open->session, 0x01020304u);
  EXPECT_EQ(std::string(open->phone.bytes.begin(), open->phone.bytes.end()), phone);

  auto ready = ParseReadyAgent(Bytes({0x03, 0xff, 0, 0, 0, 0, 0, 0, 0x01}) + std::string(32, 'd'));
  ASSERT_TRUE(ready);
  // Bits set at both ends show that all eight bytes reach the 64-bit value.
  EXPECT_EQ(ready->version, 0xff00000000000001u);
  EXPECT_EQ(ready->digest, std::string(32, 'd'));

  auto pair = ParsePairToAgent(Bytes({0x20, 0, 0, 0x01, 0}) + phone + "req");
  ASSERT_TRUE(pair);
  // The bytes 0, 0, 1, 0 give 256 in big-endian order; read the other way round they would give
  // 65536.
  EXPECT_EQ(pair->request, 256u);
  EXPECT_EQ(pair->pairing, "req");

  auto close = ParseClose(Bytes({0x13, 0xff, 0xff, 0xff, 0xff, 6}));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->session, 0xffffffffu);
  EXPECT_EQ(close->reason, 6);
  EXPECT_EQ(*ParseAllowOK(Bytes({0x31, 0, 0, 0, 0, 0, 0, 0x01, 0x00})), 256u);
  EXPECT_EQ(*ParseError(Bytes({0x7f, 6})), 6);
  // An empty frame has no first byte to read and must give 0.
  EXPECT_EQ(Type(""), 0);
  EXPECT_EQ(Type(Bytes({0x7f})), 0x7f);
}

TEST(Frames, WriterGoldenBytes) {
  // Expected bytes are written out instead of being computed with u32 or u64, so a mistake in
  // those helpers can't hide on both sides. In the AuthMessage row the bytes 0 and 1 stand between
  // the label and the one-character host.
  const std::pair<std::string, std::string> cases[] = {
      {Auth(std::string(65, 'k'), std::string(64, 's')), Bytes({0x02}) + std::string(65, 'k') + std::string(64, 's')},
      {Data(0x01020304, "pay"), Bytes({0x12, 1, 2, 3, 4}) + "pay"},
      {Close(7, 4), Bytes({0x13, 0, 0, 0, 7, 4})},
      {PairResult(0xfffffffe, Bytes({1, 3, 4})), Bytes({0x21, 0xff, 0xff, 0xff, 0xfe, 1, 3, 4})},
      {PairOffer(std::string(16, 't')), Bytes({0x22}) + std::string(16, 't')},
      {Allow("list"), Bytes({0x30}) + "list"},
      {u64(0x0102030405060708), Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {AuthMessage("lab", "h", "cc", "k"), "lab" + Bytes({0, 1}) + "hcck"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // What the writers make, the relay-side readers take back.
  auto d = ParseData(Data(9, std::string(65000, 'x')));
  // The round trip uses the largest payload, so writer and reader must agree on the upper limit
  // too.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->session, 9u);
  auto c = ParseClose(Close(3, 2));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->reason, 2);
}

}  // namespace
}  // namespace orvane::tunnel
