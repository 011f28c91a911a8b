// The program's icon file, made from the round emblem when the program is
// built: 16, 32 and 48 pixel images at 32 bits per pixel and a 256 pixel PNG.
#pragma once

#include <string_view>

namespace orvane::cmd {

std::string_view programIcon();

// The tray icon's other looks, icon files of the 16, 32 and 48 pixel images
// alone: the same emblem in amber while the computer runs on its battery,
// and grey and struck through while nothing protects it.
std::string_view batteryIcon();
std::string_view offIcon();

}  // namespace orvane::cmd
