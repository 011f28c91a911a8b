/*
 * Classifies white space and lowers case by code point, using fixed ranges instead of full Unicode
 * tables. UnicodeLower decodes a text one character at a time and passes each valid one through
 * LowerRune.
 */
#include "internal/notify/utf8.h"

namespace orvane::notify {

bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

char32_t LowerRune(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp < 0x80) return cp;
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 32;
  // Here capitals are even and the small letter follows, so setting the low bit maps 0x110 to
  // 0x111 and leaves 0x111 alone.
  if (cp >= 0x100 && cp <= 0x137) return cp | 1;
  // In this range the capitals are the odd ones: 0x139 becomes 0x13A.
  if (cp >= 0x139 && cp <= 0x148) return (cp & 1) ? cp + 1 : cp;
  if (cp >= 0x14A && cp <= 0x177) return cp | 1;
  if (cp == 0x178) return 0xFF;
  if (cp >= 0x179 && cp <= 0x17E) return (cp & 1) ? cp + 1 : cp;
  if (cp == 0x1A0 || cp == 0x1AF) return cp + 1;  // Ơ, Ư
  if (cp >= 0x1E00 && cp <= 0x1EFF) return cp | 1;
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  return cp;
}

std::string UnicodeLower(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s, i);
    if (r.valid) {
      base::AppendRune(out, LowerRune(r.cp));
    } else {
      // An invalid byte is copied unchanged, so no input is lost.
      out += s[i];
    }
    i += r.size;
  }
  return out;
}

}  // namespace orvane::notify
