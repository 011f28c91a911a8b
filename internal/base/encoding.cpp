/*
 * Converts bytes to and from base64 and hex. Both base64 directions take their characters from
 * Alphabet, the decoder by turning it into a reverse table, so they cannot drift apart. The
 * decoders check as they go and return an error instead of a partial result.
 */
#include "internal/base/encoding.h"

namespace orvane::base {

namespace {
// Std and RawStd share one alphabet and differ only in padding.
const char* Alphabet(Base64 form) {
  return form == Base64::RawURL ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}
}  // namespace

std::string EncodeBase64(std::string_view in, Base64 form) {
  const char* a = Alphabet(form);
  std::string out;
  // Rounds up to whole groups of four: 4 bytes reserve 8 characters. The unpadded forms may use
  // fewer.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  size_t rest = in.size() - i;
  // One byte left gives two characters, two give three. For "f" (0x66), v is 0x660000, the indexes
  // are 25 and 32, and the text is "Zg", then "==" in the padded form.
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    if (rest == 2) out += a[(v >> 6) & 63];
    if (form == Base64::Std) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> DecodeBase64(std::string_view text, Base64 form) {
  auto bad = [] { return Fail(Error::New("base64: illegal data")); };
  int8_t rev[256];
  for (auto& r : rev) r = -1;
  const char* a = Alphabet(form);
  for (int k = 0; k < 64; ++k) rev[static_cast<unsigned char>(a[k])] = static_cast<int8_t>(k);
  if (form == Base64::Std) {
    if (text.size() % 4 != 0) return bad();
    // At most two '=' are taken off. Any other one stays in the text and is refused below, as it
    // has no entry in rev.
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
    if (pad > 0 && (text.size() % 4) != 4 - pad) return bad();
  } else if (text.size() % 4 == 1) {
    // A single character left over carries 6 bits, too few for a byte.
    return bad();
  }
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    int8_t v = rev[static_cast<unsigned char>(ch)];
    if (v < 0) return bad();
    // Old bits run off the top of acc in long input. This is harmless, as only the lowest 12 bits
    // are ever read.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The unused bits must be zero, so that each byte string has one accepted text. "Zg" ends in 32,
  // whose low four bits are zero; "Zh" ends in 33 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return bad();
  return out;
}

std::string EncodeHex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up do not become negative indexes.
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> DecodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return Fail(Error::New("hex: odd length"));
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return Fail(Error::New("hex: invalid byte"));
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace orvane::base
