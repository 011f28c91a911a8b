// QR Code symbols for short texts (byte mode, level M, versions 1 to 10), and
// their pictures as PNG data URLs for the dashboard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace orvane::qr {

struct Code {
  int Version = 0;  // 1..10
  int Mask = 0;     // 0..7
  int Size = 0;     // 4 * Version + 17
  // Size rows from the top, each from the left; true is a dark module.
  std::vector<std::vector<bool>> Modules;

  // A two-colour PNG: the symbol in a quiet zone of 4 modules, each module
  // scale x scale pixels.
  base::Result<std::string> PNG(int scale) const;
  // "data:image/png;base64," and the PNG.
  base::Result<std::string> DataURL(int scale) const;
};

// Encodes the bytes of text as they are. The only error is a text that fits
// no version up to 10: "qr: more than 213 bytes".
base::Result<Code> Encode(std::string_view text);

}  // namespace orvane::qr
