/*
 * Answers where the system folders are, with a fixed fallback when the platform gives none. The
 * free functions share one Folders over SystemPlatform(), so the SystemDrive correction inside
 * Known runs once for all of them. System32 and SystemDrive stay outside that step and change
 * nothing.
 */
#include "internal/sysdir/sysdir.h"

#include <cctype>

#include "internal/base/names.h"

namespace orvane::sysdir {

namespace {

Folders& System() {
  static Folders folders(SystemPlatform());
  return folders;
}

}  // namespace

std::string Folders::System32() const {
  std::string dir = p_.SystemDirectory();
  return dir.empty() ? "C:\\Windows\\System32" : dir;
}

std::string Folders::SystemDrive() const {
  std::string dir = System32();
  // "D:\Windows" gives "D:", while "\\server\share" and "1:\x" fall through to "C:".
  if (dir.size() >= 2 && dir[1] == ':' && std::isalpha(static_cast<unsigned char>(dir[0]))) return dir.substr(0, 2);
  return "C:";
}

std::string Folders::Known(Folder f, const char* fallback) {
  // Known-folder requests expand paths through SystemDrive: a wrong value
  // inherited from a parent would send every folder to another drive.
  std::call_once(fixed_, [this] {
    std::string drive = SystemDrive();
    auto now = p_.SystemDriveVariable();
    // Threads arriving meanwhile wait in call_once, so none reaches KnownFolder before the
    // variable is right.
    if (!now || !base::EqualFold(*now, drive)) p_.SetSystemDriveVariable(drive);
  });
  std::string dir = p_.KnownFolder(f);
  return dir.empty() ? SystemDrive() + fallback : dir;
}

std::string Folders::ProgramData() { return Known(Folder::ProgramData, "\\ProgramData"); }
std::string Folders::ProgramFiles() { return Known(Folder::ProgramFiles, "\\Program Files"); }
std::string Folders::Public() { return Known(Folder::Public, "\\Users\\Public"); }

std::string System32() { return System().System32(); }
std::string ProgramData() { return System().ProgramData(); }
std::string ProgramFiles() { return System().ProgramFiles(); }
std::string Public() { return System().Public(); }

}  // namespace orvane::sysdir
