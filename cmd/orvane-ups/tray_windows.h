// The tray's icon handles and its window on Windows.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <string>

#include "cmd/orvane-ups/tray.h"

namespace orvane::cmd {

// The image of the look's icon file for the small-icon size, or the system's
// standard application icon when none can be made.
HICON loadTrayIcon(trayLook look = trayLook::well);

// What the window calls to show, change and remove its icon.
using notifyCall = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);

// The notification area through the given call; an icon the shell does not
// take (Explorer not ready yet) is added again every retry_ms until it is.
std::unique_ptr<trayPlatform> shellTrayPlatform(notifyCall shell, UINT retry_ms);

// The program and the command line that open the dashboard's address in the
// default browser: rundll32.exe of the system folder.
struct openCommand {
  std::wstring program, line;
};
openCommand openDashboard(const std::string& address);

}  // namespace orvane::cmd
