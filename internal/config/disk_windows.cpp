// The settings file's operations on Windows, through the wide calls. The
// system makes a new name durable with the file's own flush, so no folder
// is flushed here.
#include <windows.h>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/utf16.h"
#include "internal/base/winfile.h"
#include "internal/config/disk.h"

namespace orvane::config {

namespace {

// Sharing everything lets a file be looked at while another program has it open for reading,
// writing or deletion.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Converts a path for the wide calls. A failure names the operation and the path, in the same form
// as a system error.
base::Result<std::wstring> Wide(const std::string& op, const std::string& path) {
  auto w = base::WidePath(path);
  if (!w) return base::Fail(base::Error::New(op + " " + path + ": " + w.error().Text()));
  return w;
}

base::Error SysError(const std::string& op, const std::string& path, DWORD code) {
  return base::SystemError(op + " " + path, code);
}

// The file index comes in two 32-bit halves and is unique only within its volume, so all three
// numbers are needed to tell files apart.
struct Identity {
  DWORD volume = 0, high = 0, low = 0;
};

// Fills out only on success. Backup semantics are what allow a folder to be opened here as well as
// a file.
bool IdentityOf(const std::string& path, Identity& out) {
  auto w = base::WidePath(path);
  if (!w) return false;
  // The name itself: a link is not its target.
  const base::Handle h(::CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.Get(), &info)) return false;
  out = Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

class WindowsDisk final : public Disk {
 public:
  base::Result<std::string> Read(const std::string& path) override { return base::ReadFile(path, kMaxFileBytes); }

  bool Exists(const std::string& path) override {
    auto w = base::WidePath(path);
    if (!w) return false;
    // Looked up, not opened: a link counts as itself.
    if (::GetFileAttributesW(w->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    DWORD code = ::GetLastError();
    // Only codes that say there is no such name count as free. Another failure, such as denied
    // access, counts as taken, so the name is not used.
    return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_INVALID_NAME;
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    Identity ia, ib;
    // When either name cannot be examined the answer is no, the same as for two different files.
    if (!IdentityOf(a, ia) || !IdentityOf(b, ib)) return false;
    return ia.volume == ib.volume && ia.high == ib.high && ia.low == ib.low;
  }

  // CREATE_NEW fails if the name exists, and a share mode of 0 keeps others from opening the file
  // until it is complete.
  base::Error CreateNew(const std::string& path, std::string_view data) override {
    auto w = Wide("open", path);
    if (!w) return w.error();
    // Its owner's alone, as the interface says, and its owner named.
    auto sec = base::NewSecurity::For(base::NewSecurity::Kind::kPrivateFile);
    if (!sec) return base::Errorf("open %s: %w", path, sec.error());
    base::Handle h(::CreateFileW(w->c_str(), GENERIC_WRITE, 0, static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes()),
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return SysError("open", path, ::GetLastError());
    base::Error err;
    while (!data.empty() && !err) {
      DWORD put = 0;
      // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB; 3 GiB
      // would take at least three rounds.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      // A write that succeeds with no bytes written is treated as an error, since the loop would
      // otherwise make no progress.
      if (!::WriteFile(h.Get(), data.data(), chunk, &put, nullptr) || put == 0) {
        err = SysError("write", path, ::GetLastError());
        break;
      }
      data.remove_prefix(put);
    }
    if (!err && !::FlushFileBuffers(h.Get())) err = SysError("sync", path, ::GetLastError());
    // Closes even after an earlier error, which is the one reported. The handle must be gone
    // before the delete below, because its share mode would block it.
    if (!h.Close() && !err) err = SysError("close", path, ::GetLastError());
    if (err) {
      ::DeleteFileW(w->c_str());
      return err;
    }
    return {};
  }

  base::Error Move(const std::string& from, const std::string& to) override {
    // Never over an existing name: that would lose what it holds.
    if (Exists(to)) return SysError("rename", from, ERROR_ALREADY_EXISTS);
    // Both names are converted before anything is moved, so a bad name leaves the file where it
    // was.
    auto wf = Wide("rename", from);
    if (!wf) return wf.error();
    auto wt = Wide("rename", to);
    if (!wt) return wt.error();
    // No MOVEFILE_REPLACE_EXISTING: a name taken meanwhile still fails.
    if (!::MoveFileExW(wf->c_str(), wt->c_str(), MOVEFILE_WRITE_THROUGH)) {
      return SysError("rename", from, ::GetLastError());
    }
    return {};
  }

  base::Error MakeDirs(const std::string& dir) override { return base::MakeDirs(dir); }

  base::Error WriteAtomic(const std::string& path, std::string_view data) override {
    return base::WriteFileAtomic(path, data);
  }
};

}  // namespace

// Built on the first call and shared by all callers, who must not delete it.
Disk& SystemDisk() {
  static WindowsDisk disk;
  return disk;
}

}  // namespace orvane::config
