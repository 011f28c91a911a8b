// UTF-8 stepping for the package's text rules: a byte that is not part of
// valid UTF-8 counts as one character of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::notify {

struct Rune {
  char32_t cp = 0;  // U+FFFD for an invalid byte
  size_t size = 0;  // bytes taken (1 for an invalid byte)
  bool valid = false;
};

// The character at s[i]; i must be below s.size().
Rune DecodeRune(std::string_view s, size_t i);
void AppendRune(std::string& out, char32_t cp);
bool IsUnicodeSpace(char32_t cp);
// Simple lower case for the scripts mail addresses are written in (Latin,
// Vietnamese, Greek, Cyrillic); other characters unchanged.
char32_t LowerRune(char32_t cp);
std::string Lower(std::string_view s);

}  // namespace orvane::notify
