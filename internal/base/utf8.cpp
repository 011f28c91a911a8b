/*
 * Reads and writes UTF-8 one character at a time. DecodeRune alone judges what is valid, and the
 * checking, counting and cutting functions step through text by the size it returns. That size is
 * at least 1 even for a bad byte, so their loops always move on and end.
 */
#include "internal/base/utf8.h"

namespace orvane::base {

Rune DecodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  // Only the first byte is given up, so the next one gets a fresh start: E2 82 'x' gives two bad
  // bytes, then 'x'.
  constexpr Rune kBad{0xFFFD, 1, false};
  size_t n;
  char32_t cp, min;
  // C0 and C1 could only begin overlong forms, and F5 upwards only values past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (s.size() - i < n) return kBad;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 AF decodes to 0x2F, below
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  return {cp, n, true};
}

// U+1EC7, for example, takes the three-byte branch and becomes E1 BB 87.
void AppendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    if (r.valid)
      out.append(s.substr(i, r.size));
    else
      out += "\xEF\xBF\xBD";
    i += r.size;
  }
  return out;
}

bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).size) ++n;
  return n;
}

size_t RunePrefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (; i < s.size() && n > 0; --n) i += DecodeRune(s, i).size;
  return i;
}

size_t CutUTF8(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t i = 0;
  // i stays at or below max, which is below the size, so DecodeRune always has a byte to read. For
  // "Vi" and a three-byte letter with max 3, the step from 2 to 5 is refused and 2 is returned.
  for (size_t next; (next = i + DecodeRune(s, i).size) <= max;) i = next;
  return i;
}

size_t WholeUTF8(std::string_view s) {
  // A cut-off character is a lead byte and fewer continuation bytes than it
  // needs, which some last bytes would make valid: the lowest or the highest
  // continuation bytes, as the second byte's range decides.
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const size_t at = s.size() - back;
    if ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue;
    // After E0 only the high fill decodes, after ED only the low one.
    for (char fill : {'\x80', '\xBF'}) {
      std::string whole(s.substr(at));
      whole.append(4 - back, fill);
      const Rune r = DecodeRune(whole, 0);
      // A size above back means the character needed fill bytes; a complete one, such as C4 91
      // with back 2, isn't held back.
      if (r.valid && r.size > back) return at;
    }
    return s.size();
  }
  return s.size();
}

}  // namespace orvane::base
