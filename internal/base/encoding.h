// Byte encodings: base64 in its three forms (strict on reading) and hex.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orvane::base {

enum class Base64 { Std, RawStd, RawURL };  // padded, unpadded, URL-safe unpadded

std::string EncodeBase64(std::string_view bytes, Base64 form = Base64::Std);
// Refuses characters of the other alphabet, white space, wrong padding and
// non-zero trailing bits.
Result<std::string> DecodeBase64(std::string_view text, Base64 form = Base64::Std);

// The value of one hex digit, either case; -1 for any other character.
int HexDigit(char c);

std::string EncodeHex(std::string_view bytes);
Result<std::string> DecodeHex(std::string_view text);

}  // namespace orvane::base
