// The entry's questions to the operating system, on POSIX systems.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/options.h"

namespace orvane::cmd {

namespace {

class PosixEntry final : public EntrySystem {
 public:
  base::Result<std::string> SelfPath() const override {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Fail(base::Error::New(std::string("own path: ") + std::strerror(errno)));
    if (static_cast<size_t>(n) >= buf.size()) return base::Fail(base::Error::New("own path: too long"));
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
  // No file manager starts this program in a console of its own here, so no
  // start counts as a double click and nothing is asked.
  bool OwnsConsole() const override { return false; }
  bool Ask(std::string_view) const override { return true; }
};

}  // namespace

const EntrySystem& HostEntrySystem() {
  static const PosixEntry sys;
  return sys;
}

// /var/lib/DuraraRAV for root; else $XDG_DATA_HOME/DuraraRAV, or
// ~/.local/share/DuraraRAV.
std::string DefaultDir() {
  if (::geteuid() == 0) return "/var/lib/DuraraRAV";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/DuraraRAV";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else if (const struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    home = pw->pw_dir;
  }
  if (home.empty()) return "/var/lib/DuraraRAV";
  return home + "/.local/share/DuraraRAV";
}

}  // namespace orvane::cmd
