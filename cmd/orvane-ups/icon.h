// The program's icon file, made from the round emblem when the program is
// built: 16, 32 and 48 pixel images at 32 bits per pixel and a 256 pixel PNG.
#pragma once

#include <string_view>

namespace orvane::cmd {

std::string_view programIcon();

}  // namespace orvane::cmd
