// The entry's questions to the operating system, on Windows.
#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/options.h"
#include "cmd/orvane-ups/platform.h"
#include "internal/base/utf16.h"
#include "internal/sysdir/sysdir.h"
#include "internal/winsec/prompt.h"

namespace orvane::cmd {

namespace {

// Before any other initialiser of the program runs: a library loaded from
// here on (the system libraries that are not among Windows' known DLLs are
// all loaded on first use, cmake/delay-imports.cmake) comes from the system
// folder only, never from the program's own folder, where a setup file's
// downloads folder could hold a planted one, nor from the current folder.
__attribute__((constructor(101))) void restrictLibrarySearch() {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

class WindowsEntry final : public EntrySystem {
 public:
  base::Result<std::string> SelfPath() const override {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
      DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return base::Fail(base::SystemError("own path", ::GetLastError()));
      if (n < buf.size()) {
        auto path = base::Narrow(std::wstring_view(buf.data(), n));
        if (!path) return base::Fail(base::Error::New("own path: " + path.error().Text()));
        return *path;
      }
      if (buf.size() >= 32768) return base::Fail(base::Error::New("own path: too long"));
      buf.resize(buf.size() * 2);
    }
  }

  bool OwnsConsole() const override { return winsec::OwnsConsole(); }
  bool Ask(std::string_view question) const override { return winsec::Ask(question); }
};

}  // namespace

const EntrySystem& HostEntrySystem() {
  static const WindowsEntry sys;
  return sys;
}

std::string DefaultDir() { return sysdir::ProgramData() + "\\DuraraRAV"; }

base::Result<std::vector<std::string>> commandLineArgs(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return base::Fail(base::SystemError("command line", ::GetLastError()));
  std::vector<std::string> args;
  base::Error bad;
  for (int i = 1; i < n && !bad; ++i) {
    auto a = base::Narrow(wide[i]);
    // Passing a stand-in character on would name another file.
    if (!a) {
      bad = base::Error::New("argument " + std::to_string(i) + ": " + a.error().Text());
    } else {
      args.push_back(std::move(*a));
    }
  }
  ::LocalFree(wide);
  (void)argc;
  (void)argv;
  if (bad) return base::Fail(bad);
  return args;
}

}  // namespace orvane::cmd
