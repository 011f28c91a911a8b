// The tray copy of the program (a copy marked as a Windows GUI program that
// every sign-in starts), its sign-in value, and closing running copies
// before files are replaced or removed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/install/plan.h"

namespace orvane::install {

extern const base::Error ErrNotConsoleProgram;  // "install: not a Windows console program"

bool isGUIProgram(std::string_view bytes);
// The bytes with subsystem 2, checksum 0 and no certificate table (cut off
// when it ends the file).
base::Result<std::string> markGUI(std::string bytes);

base::Error writeProgram(Files& p, const std::string& path, const std::string& bytes);
base::Error guiCopy(Files& p, const std::string& source, const std::string& dest);
base::Error writeTray(Files& p, const std::string& image, const std::string& installed, const std::string& dest);
// Writes the tray copy (a numbered variant when the usual one is in use)
// and removes the other copies; the path written.
base::Result<std::string> placeTray(Files& p, const layout& l, const std::string& image);
std::vector<std::string> trayCopies(Files& p, const layout& l);

base::Error closeOthers(Processes& p, const std::string& path);
base::Error closeTrays(Platform& p, const layout& l);
// The close step: the installed program must close; tray copies of other
// accounts only give a note.
base::Error closeAll(Platform& p, const layout& l);

std::string trayCommand(const std::string& path);
base::Error registerTray(Registry& p, const std::string& path);
base::Error unregisterTray(Registry& p);
std::string registeredTray(Registry& p, const layout& l);
std::string trayFromCommand(const std::string& content, const layout& l);
base::Error StartTray(Platform& p, const layout& l);

}  // namespace orvane::install
