// Character classes and case for the package's text rules, over base's
// UTF-8 decoding: a byte that is not part of valid UTF-8 counts as one
// character of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/utf8.h"

namespace orvane::notify {

bool IsUnicodeSpace(char32_t cp);
// Simple lower case for the scripts mail addresses are written in (Latin,
// Vietnamese, Greek, Cyrillic); other characters unchanged.
char32_t LowerRune(char32_t cp);
// LowerRune over the text; base::Lower is the ASCII-only one.
std::string UnicodeLower(std::string_view s);

}  // namespace orvane::notify
