// The system's own answers about its folders. Known folders are asked for
// without creating or checking them, as the system would give them to any
// program of this account.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "internal/base/utf16.h"
#include "internal/sysdir/sysdir.h"

namespace orvane::sysdir {

namespace {

// Text that cannot be converted becomes empty, which Folders treats like a failed request and
// answers with its fallback.
std::string Text(std::wstring_view w) {
  auto s = base::Narrow(w);
  return s ? *s : "";
}

class WindowsPlatform final : public Platform {
 public:
  std::string SystemDirectory() const override {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
      UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
      if (n == 0) return "";
      // On success n leaves out the terminator and is below the buffer size; when the buffer is
      // too small, n is the size needed, so the loop grows it and asks again.
      if (n < buf.size()) return Text(std::wstring_view(buf.data(), n));
      buf.resize(n + 1);
    }
  }

  std::string KnownFolder(Folder f) const override {
    const KNOWNFOLDERID* id = nullptr;
    switch (f) {
      case Folder::ProgramData:
        id = &FOLDERID_ProgramData;
        break;
      case Folder::ProgramFiles:
        id = &FOLDERID_ProgramFiles;
        break;
      case Folder::Public:
        id = &FOLDERID_Public;
        break;
    }
    // Only a value outside the enum gets here without an id.
    if (id == nullptr) return "";
    PWSTR path = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::string out;
    if (SUCCEEDED(hr) && path != nullptr) out = Text(path);
    ::CoTaskMemFree(path);  // also when the request failed
    return out;
  }

  std::optional<std::string> SystemDriveVariable() const override {
    // With no buffer the call returns the size including the terminator: "D:" gives 3, and the
    // second call then returns 2.
    DWORD n = ::GetEnvironmentVariableW(L"SystemDrive", nullptr, 0);
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      // Any other failure reads as an empty value, which differs from every drive, so Known writes
      // the variable.
      return std::string();
    }
    std::vector<wchar_t> buf(n);
    n = ::GetEnvironmentVariableW(L"SystemDrive", buf.data(), static_cast<DWORD>(buf.size()));
    // The value grew between the two calls; reported as unset, it is written anew by Known.
    if (n >= buf.size()) return std::nullopt;
    return Text(std::wstring_view(buf.data(), n));
  }

  void SetSystemDriveVariable(const std::string& drive) override {
    auto w = base::Widen(drive);
    // A drive that cannot be widened leaves the variable as it was.
    if (w) ::SetEnvironmentVariableW(L"SystemDrive", w->c_str());
  }
};

}  // namespace

Platform& SystemPlatform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace orvane::sysdir
