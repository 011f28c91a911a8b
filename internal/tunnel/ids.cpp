/*
 * Derives device and phone IDs from public keys, converts 16-byte values to and from base32 text,
 * and checks display names. An ID is the start of a SHA-256 over a label, a zero byte and the key,
 * so one key gives different IDs for different labels. Parsing encodes its result again and
 * compares, which leaves one accepted spelling per ID apart from letter case.
 */
#include "internal/tunnel/ids.h"

#include <cstring>

#include "internal/base/crypto.h"
#include "internal/base/names.h"
#include "internal/base/utf8.h"

namespace orvane::tunnel {

// The same values must be used by the phone client and the relay.
const char kDeviceIDLabel[] = "orvane-ups device id";
const char kPhoneIDLabel[] = "orvane-ups phone id";
// sizeof counts the closing zero, so these are text lengths of 20 and 19.
static_assert(sizeof(kDeviceIDLabel) == 21 && sizeof(kPhoneIDLabel) == 20);

namespace {

// A character's position is its 5-bit value: a is 0, z is 25, 2 is 26 and 7 is 31.
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

std::string Base32(const std::array<uint8_t, 16>& b) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t byte : b) {
    acc = (acc << 8) | byte;
    bits += 8;
    // At most 4 bits wait from the previous byte, so up to 12 are pending here. Older bits may
    // stay in acc or shift off its top; the mask ignores them.
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(acc >> bits) & 31];
    }
  }
  // 128 bits fill 25 characters and leave 3 bits, which move up by 2 to form the 26th.
  if (bits > 0) out += kAlphabet[(acc << (5 - bits)) & 31];
  return out;
}

}  // namespace

std::string ID::String() const { return Base32(bytes); }
std::string Secret::String() const { return Base32(bytes); }

base::Result<ID> ParseID(std::string_view text) {
  auto bad = [] { return base::Fail(base::Error::New("tunnel: not an id")); };
  if (text.size() != 26) return bad();
  const std::string lower = base::Lower(text);
  ID id;
  uint32_t acc = 0;
  int bits = 0;
  size_t n = 0;
  for (char l : lower) {
    const char* p = std::strchr(kAlphabet, l);
    // strchr also finds the terminator of the alphabet, so a zero byte in the text has to be
    // refused separately.
    if (l == '\0' || p == nullptr) return bad();
    acc = (acc << 5) | static_cast<uint32_t>(p - kAlphabet);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      if (n >= 16) return bad();
      id.bytes[n++] = static_cast<uint8_t>((acc >> bits) & 0xFF);
    }
  }
  // 26 characters carry 130 bits, 2 more than needed. Ending in b instead of a can change only
  // those spare bits and give the same bytes; encoding again exposes the difference.
  if (n != 16 || id.String() != lower) return bad();
  return id;
}

base::Result<Secret> NewSecret() {
  auto r = base::RandomBytes(16);
  if (!r) return base::Fail(r.error());
  Secret s;
  std::memcpy(s.bytes.data(), r->data(), 16);
  return s;
}

// The zero byte is appended with an explicit count because a "\0" literal would add nothing. It
// marks where the label ends, so label text and data can't run together.
std::string L(std::string_view label) { return std::string(label) + std::string(1, '\0'); }
std::string H(std::string_view bytes) { return base::Sha256(bytes); }

ID IdOf(std::string_view label, std::string_view bytes) {
  std::string digest = H(L(label) + std::string(bytes));
  ID id;
  // Keeps the first 16 of the 32 digest bytes.
  std::memcpy(id.bytes.data(), digest.data(), 16);
  return id;
}

ID DeviceID(std::string_view publicKey) { return IdOf(kDeviceIDLabel, publicKey); }
ID PhoneID(std::string_view publicKey) { return IdOf(kPhoneIDLabel, publicKey); }

bool ValidName(std::string_view s) {
  // Counts bytes, not characters. An empty name passes.
  if (s.size() > 64) return false;
  // The loop steps by the size of each decoded character, at the bottom of the body.
  for (size_t i = 0; i < s.size();) {
    const base::Rune r = base::DecodeRune(s, i);
    if (!r.valid) return false;
    const char32_t cp = r.cp;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029)
      return false;
    i += r.size;
  }
  return true;
}

base::Result<Identity> NewIdentity() { return Identity::New(); }
base::Result<Identity> ParseIdentity(std::string_view raw) { return Identity::Parse(raw); }

}  // namespace orvane::tunnel
