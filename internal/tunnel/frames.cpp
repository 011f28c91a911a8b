/*
 * Packs and parses the tunnel's binary frames: a type byte, then the fields, with numbers in
 * big-endian order. A parser reads its fields through Reader in the order they lie in the frame,
 * and Finish hands out the result only if no read failed and no byte is left over. That is why the
 * parsers need no check after each field. The builders go the other way through Typed and leave
 * sizes to their callers.
 */
#include "internal/tunnel/frames.h"

#include <cstring>

namespace orvane::tunnel {

const char kAgentAuthLabel[] = "orvane-ups agent signin v1";
const char kPhoneAuthLabel[] = "orvane-ups phone signin v1";
// 26 characters and the ending zero.
static_assert(sizeof(kAgentAuthLabel) == 27 && sizeof(kPhoneAuthLabel) == 27);

const base::Error& ErrMalformedFrame() {
  // Being static inside the function, it is built on first use, so it is ready even for a static
  // initializer in another source file.
  static const base::Error e = base::Error::New("tunnel: malformed frame");
  return e;
}

std::string u32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
  return b;
}

std::string u64(uint64_t v) {
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (56 - 8 * i));
  return b;
}

// The caller makes sure that four bytes lie from at onwards, as operator[] does not check. The
// cast to uint8_t keeps a byte such as 0x80 from being sign-extended over the higher bits.
uint32_t rd32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

uint64_t rd64(std::string_view b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

uint8_t Type(std::string_view f) { return f.empty() ? 0 : static_cast<uint8_t>(f[0]); }

namespace {

// A cursor whose failure, once set, stays set; a short field reads as zeros.
class Reader {
 public:
  Reader(std::string_view f, uint8_t type) : f_(f) {
    if (f.empty() || static_cast<uint8_t>(f[0]) != type) bad_ = true;
    // Set to 1 even for an empty frame. The size minus at_ would then wrap around, but bad_ is
    // looked at first.
    at_ = 1;
  }
  std::string take(size_t n) {
    if (bad_ || f_.size() - at_ < n) {
      bad_ = true;
      return std::string(n, '\0');
    }
    std::string out(f_.substr(at_, n));
    at_ += n;
    return out;
  }
  uint8_t byte() { return static_cast<uint8_t>(take(1)[0]); }
  uint32_t u32() { return rd32(take(4), 0); }
  uint64_t u64() { return rd64(take(8), 0); }
  ID id() {
    ID out;
    std::string b = take(16);
    std::memcpy(out.bytes.data(), b.data(), 16);
    return out;
  }
  // Takes all that is left, which must be 1 to max bytes; an empty tail counts as a failure.
  std::string rest(size_t max) {
    if (bad_) return {};
    size_t n = f_.size() - at_;
    if (n < 1 || n > max) {
      bad_ = true;
      return {};
    }
    return take(n);
  }
  void fail() { bad_ = true; }
  base::Result<void> done() const {
    if (bad_ || at_ != f_.size()) return base::Fail(ErrMalformedFrame());
    return {};
  }

 private:
  std::string_view f_;
  size_t at_ = 0;
  bool bad_ = false;
};

template <typename T>
base::Result<T> Finish(const Reader& r, T value) {
  if (auto d = r.done(); !d) return base::Fail(d.error());
  return value;
}

}  // namespace

base::Result<Hello> ParseHello(std::string_view f) {
  Reader r(f, frame::kHello);
  if (r.byte() != 1) r.fail();
  Hello h;
  h.challenge = r.take(32);
  // The length byte must match what follows exactly: a 10-byte host makes a frame of 45 bytes. An
  // empty host is refused by rest even when the length byte is 0.
  size_t len = r.byte();
  h.host = r.rest(kMaxHost);
  if (h.host.size() != len) r.fail();
  return Finish(r, std::move(h));
}

base::Result<ReadyAgent> ParseReadyAgent(std::string_view f) {
  Reader r(f, frame::kReady);
  ReadyAgent out;
  out.version = r.u64();
  out.digest = r.take(32);
  return Finish(r, std::move(out));
}

base::Result<OpenToAgent> ParseOpenToAgent(std::string_view f) {
  Reader r(f, frame::kOpen);
  OpenToAgent out;
  out.session = r.u32();
  out.phone = r.id();
  return Finish(r, out);
}

base::Result<DataFrame> ParseData(std::string_view f) {
  Reader r(f, frame::kData);
  DataFrame out;
  out.session = r.u32();
  // An empty payload is refused, so the shortest frame accepted is 6 bytes.
  out.payload = r.rest(kMaxDataPayload);
  return Finish(r, std::move(out));
}

base::Result<CloseFrame> ParseClose(std::string_view f) {
  Reader r(f, frame::kClose);
  CloseFrame out;
  out.session = r.u32();
  out.reason = r.byte();
  return Finish(r, out);
}

base::Result<PairToAgent> ParsePairToAgent(std::string_view f) {
  Reader r(f, frame::kPair);
  PairToAgent out;
  out.request = r.u32();
  out.phone = r.id();
  out.pairing = r.rest(kMaxPairRequest);
  return Finish(r, std::move(out));
}

base::Result<uint64_t> ParseAllowOK(std::string_view f) {
  Reader r(f, frame::kAllowOK);
  uint64_t v = r.u64();
  return Finish(r, v);
}

base::Result<uint8_t> ParseError(std::string_view f) {
  Reader r(f, frame::kError);
  uint8_t code = r.byte();
  return Finish(r, code);
}

namespace {
// Callers pass views of temporary strings such as u32(session), which last only until the calling
// expression ends, so the bytes are copied here and no view is kept.
std::string Typed(uint8_t type, std::initializer_list<std::string_view> parts) {
  std::string out(1, static_cast<char>(type));
  for (auto p : parts) out.append(p);
  return out;
}
}  // namespace

std::string Auth(std::string_view publicKey, std::string_view signature) {
  return Typed(frame::kAuth, {publicKey, signature});
}
std::string Data(uint32_t session, std::string_view payload) { return Typed(frame::kData, {u32(session), payload}); }
std::string Close(uint32_t session, uint8_t reason) {
  return Typed(frame::kClose, {u32(session), std::string(1, static_cast<char>(reason))});
}
std::string PairResult(uint32_t request, std::string_view answer) {
  return Typed(frame::kPairResult, {u32(request), answer});
}
std::string PairOffer(std::string_view tag) { return Typed(frame::kPairOffer, {tag}); }
std::string Allow(std::string_view signedList) { return Typed(frame::kAllow, {signedList}); }

std::string AuthMessage(std::string_view label, std::string_view host, std::string_view challenge,
                        std::string_view publicKey) {
  // The length byte fixes where host ends, so bytes cannot move between host and challenge and
  // leave the message the same. It holds at most 255; a host of 256 bytes would be written as 0.
  return join({L(label), std::string(1, static_cast<char>(host.size())), host, challenge, publicKey});
}

}  // namespace orvane::tunnel
