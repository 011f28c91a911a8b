#include "internal/tunnel/ids.h"

#include <cstring>

#include "internal/base/crypto.h"

namespace orvane::tunnel {

// The same values must be used by the phone client and the relay.
const char kDeviceIDLabel[] = "orvane-ups device id";
const char kPhoneIDLabel[] = "orvane-ups phone id";
static_assert(sizeof(kDeviceIDLabel) == 21 && sizeof(kPhoneIDLabel) == 20);

namespace {

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

std::string Base32(const std::array<uint8_t, 16>& b) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t byte : b) {
    acc = (acc << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(acc >> bits) & 31];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (5 - bits)) & 31];
  return out;
}

}  // namespace

std::string ID::String() const { return Base32(bytes); }
std::string Secret::String() const { return Base32(bytes); }

base::Result<ID> ParseID(std::string_view text) {
  auto bad = [] { return base::Fail(base::Error::New("tunnel: not an id")); };
  if (text.size() != 26) return bad();
  std::string lower;
  ID id;
  uint32_t acc = 0;
  int bits = 0;
  size_t n = 0;
  for (char c : text) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char* p = std::strchr(kAlphabet, l);
    if (l == '\0' || p == nullptr) return bad();
    lower += l;
    acc = (acc << 5) | static_cast<uint32_t>(p - kAlphabet);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      if (n >= 16) return bad();
      id.bytes[n++] = static_cast<uint8_t>((acc >> bits) & 0xFF);
    }
  }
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

std::string L(std::string_view label) { return std::string(label) + std::string(1, '\0'); }
std::string H(std::string_view bytes) { return base::Sha256(bytes); }

ID IdOf(std::string_view label, std::string_view bytes) {
  std::string digest = H(L(label) + std::string(bytes));
  ID id;
  std::memcpy(id.bytes.data(), digest.data(), 16);
  return id;
}

ID DeviceID(std::string_view publicKey) { return IdOf(kDeviceIDLabel, publicKey); }
ID PhoneID(std::string_view publicKey) { return IdOf(kPhoneIDLabel, publicKey); }

bool ValidName(std::string_view s) {
  if (s.size() > 64) return false;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029)
      return false;
    i += len;
  }
  return true;
}

base::Result<Identity> NewIdentity() { return Identity::New(); }
base::Result<Identity> ParseIdentity(std::string_view raw) { return Identity::Parse(raw); }

}  // namespace orvane::tunnel
