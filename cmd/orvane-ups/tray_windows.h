// The tray's icon handle on Windows.
#pragma once

#include <windows.h>

namespace orvane::cmd {

// The image of the program's icon file for the small-icon size, or the
// system's standard application icon when none can be made.
HICON loadTrayIcon();

}  // namespace orvane::cmd
