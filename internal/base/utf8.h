// UTF-8 as every text of the system reads it: strictly decoded (no overlong
// forms, no surrogates, nothing past U+10FFFF), and each byte that does not
// begin a valid sequence one character of its own, shown as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::base {

struct Rune {
  char32_t cp = 0;     // U+FFFD for a byte that does not begin valid UTF-8
  size_t size = 0;     // bytes taken (1 for such a byte)
  bool valid = false;  // false for such a byte
};

// The character at s[i]; i must be below s.size().
Rune DecodeRune(std::string_view s, size_t i);
// Appends cp's UTF-8 bytes; cp is written as given (a surrogate or a value
// past U+10FFFF gives bytes that are not valid UTF-8).
void AppendRune(std::string& out, char32_t cp);

// Text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUTF8(std::string_view s);
bool IsValidUTF8(std::string_view s);

// How many characters s holds.
size_t RuneCount(std::string_view s);
// The byte length of s's first n characters (all of s when it has fewer).
size_t RunePrefix(std::string_view s, size_t n);
// The byte length of the longest start of s within max bytes that cuts no
// character in two.
size_t CutUTF8(std::string_view s, size_t max);
// The byte length of s without a character cut off at its end, one that
// more bytes could still complete: text read in pieces goes on in whole
// characters. Bytes that can begin no character are never held back.
size_t WholeUTF8(std::string_view s);

}  // namespace orvane::base
