// Stand-ins for the Windows folders on Linux and other POSIX systems:
//   system directory      /usr/bin (where the system's own programs live)
//   common app data       /var/lib for root; for other accounts
//                         $XDG_DATA_HOME (when absolute), else
//                         ~/.local/share (HOME, else the password entry)
//   Program Files         /opt
//   public user folder    /usr/local/share
// Paths here have no drive letters, so the SystemDrive variable is left as
// it is: nothing this process starts reads it.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "internal/sysdir/posix.h"
#include "internal/sysdir/sysdir.h"

namespace orvane::sysdir {

namespace {

std::string Home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  return DataHomeFor(::geteuid() == 0, xdg ? xdg : "", Home());
}

class PosixPlatform final : public Platform {
 public:
  std::string SystemDirectory() const override { return "/usr/bin"; }
  std::string KnownFolder(Folder f) const override {
    switch (f) {
      case Folder::ProgramData:
        return DataHome();
      case Folder::ProgramFiles:
        return "/opt";
      case Folder::Public:
        return "/usr/local/share";
    }
    return "";
  }
  std::optional<std::string> SystemDriveVariable() const override {
    const char* v = std::getenv("SystemDrive");
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
  void SetSystemDriveVariable(const std::string&) override {}
};

}  // namespace

std::string DataHomeFor(bool root, const std::string& xdg, const std::string& home) {
  if (root) return "/var/lib";
  // Relative values are invalid by the XDG rules and are ignored.
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  if (!home.empty()) return home + "/.local/share";
  // No home at all: the system-wide place, where a write at least fails plainly.
  return "/var/lib";
}

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace orvane::sysdir
