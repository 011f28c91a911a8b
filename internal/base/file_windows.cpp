// Whole-file rewrites and appends on Windows. Every name goes to the wide
// calls as UTF-16 (long paths prefixed), and files are opened sharing
// reading, writing and deleting, so a reader never blocks the rename that
// replaces a file.
#include <windows.h>

#include <vector>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/utf16.h"
#include "internal/base/winfile.h"

namespace orvane::base {

const Error ErrNotExist = Error::New("file does not exist");
const Error ErrPermission = Error::New("permission denied");

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error PathError(const std::string& op, const std::string& path, DWORD code) {
  return SystemError(op + " " + path, code);
}

Result<std::wstring> Wide(const std::string& op, const std::string& path) {
  Result<std::wstring> w = WidePath(path);
  if (!w) return Fail(Error::New(op + " " + path + ": " + w.error().Text()));
  if (w->empty()) return Fail(Error::New(op + ": empty path"));
  return w;
}

Error WriteAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(h, data.data(), chunk, &put, nullptr)) return PathError("write", path, ::GetLastError());
    if (put == 0) return PathError("write", path, ERROR_WRITE_FAULT);
    data.remove_prefix(put);
  }
  return {};
}

// mingw-w64 hides this class behind a version test it gets wrong; it is
// the system's number 22 (Windows 10 1607 on).
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
#ifndef FILE_RENAME_FLAG_REPLACE_IF_EXISTS
#define FILE_RENAME_FLAG_REPLACE_IF_EXISTS 0x00000001
#define FILE_RENAME_FLAG_POSIX_SEMANTICS 0x00000002
#endif

// The kernel's name for a full path: \??\ before the drive or share.
std::wstring NtName(const std::wstring& p) {
  if (p.starts_with(L"\\\\?\\")) return L"\\??\\" + p.substr(4);
  if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\') return L"\\??\\" + p;
  if (p.starts_with(L"\\\\")) return L"\\??\\UNC\\" + p.substr(2);
  return {};  // not L"": g++ 12 warns falsely on copying that literal here
}

bool PosixRename(const std::wstring& from, const std::wstring& to) {
  std::wstring target = NtName(to);
  if (target.empty()) return false;
  Handle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return false;
  const size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  return ::SetFileInformationByHandle(h.Get(), kFileRenameInfoEx, info, static_cast<DWORD>(bytes)) != 0;
}

// A virus scanner or indexer holding the target open for a moment makes the
// older replace fail with a sharing error; a few short retries ride that out.
bool Replace(const std::wstring& from, const std::wstring& to, DWORD& code) {
  if (PosixRename(from, to)) return true;
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    code = ::GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= 9) return false;
    ::Sleep(static_cast<DWORD>(10 * (attempt + 1)));
  }
}

bool IsDir(const std::wstring& w) {
  DWORD a = ::GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions opts) {
  const std::string tmp = path + ".tmp";
  auto wtmp = Wide("open", tmp);
  if (!wtmp) return wtmp.error();
  auto wpath = Wide("rename", path);
  if (!wpath) return wpath.error();
  ::DeleteFileW(wtmp->c_str());  // a stale .tmp would keep its old owner and access list
  Result<NewSecurity> sec =
      NewSecurity::For(opts.owner_only ? NewSecurity::Kind::kPrivateFile : NewSecurity::Kind::kInherited);
  if (!sec) return Errorf("open %s: %w", tmp, sec.error());
  // CREATE_NEW: made anew, never through a link left under the name.
  Handle h(::CreateFileW(wtmp->c_str(), GENERIC_WRITE, 0, static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes()),
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return PathError("open", tmp, ::GetLastError());
  Error err = WriteAll(h.Get(), data, tmp);
  if (!err && !::FlushFileBuffers(h.Get())) err = PathError("sync", tmp, ::GetLastError());
  if (!h.Close() && !err) err = PathError("close", tmp, ::GetLastError());
  DWORD code = 0;
  if (!err && !Replace(*wtmp, *wpath, code)) err = PathError("rename", tmp, code);
  if (err) {
    ::DeleteFileW(wtmp->c_str());
    return err;
  }
  return {};
}

Error ReplaceFile(const std::string& from, const std::string& to, const std::string& op) {
  auto wf = Wide(op, from);
  if (!wf) return wf.error();
  auto wt = Wide(op, to);
  if (!wt) return wt.error();
  DWORD code = 0;
  if (!Replace(*wf, *wt, code)) return SystemError(op, code);
  return {};
}

const char* NotRegularKind(unsigned long attrs, unsigned long file_type) {
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return "a link";
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
  if ((attrs & FILE_ATTRIBUTE_DEVICE) || file_type != FILE_TYPE_DISK) return "a device";
  return nullptr;
}

namespace {

// 100 ns ticks between 1601-01-01 (the FILETIME epoch) and 1970-01-01.
constexpr int64_t kEpochGapTicks = 116444736000000000LL;

Error NotRegular(const std::string& op, const std::string& path, const char* what) {
  return Error::Wrap(op + " " + path + ": " + ErrNotRegular.Text() + " (" + what + ")", {ErrNotRegular});
}

// The name opened itself, never what a reparse point leads to; then only a
// file on a disk that is no folder, device or reparse point is kept. A
// folder refuses the open (it needs backup semantics), so its attributes
// tell that refusal from one of the access list.
Result<Handle> OpenRegular(const std::string& path, DWORD access, DWORD disposition, BY_HANDLE_FILE_INFORMATION& info,
                           SECURITY_ATTRIBUTES* made = nullptr) {
  auto w = Wide("open", path);
  if (!w) return Fail(w.error());
  Handle h(::CreateFileW(w->c_str(), access, kShareAll, made, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) {
    const DWORD code = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(w->c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (const char* kind = NotRegularKind(attrs, FILE_TYPE_DISK)) return Fail(NotRegular("open", path, kind));
    }
    return Fail(PathError("open", path, code));
  }
  // A device or a pipe first: it may have no file information at all.
  const DWORD type = ::GetFileType(h.Get());
  if (type != FILE_TYPE_DISK) return Fail(NotRegular("open", path, NotRegularKind(0, type)));
  if (!::GetFileInformationByHandle(h.Get(), &info)) return Fail(PathError("stat", path, ::GetLastError()));
  if (const char* kind = NotRegularKind(info.dwFileAttributes, type)) return Fail(NotRegular("open", path, kind));
  return h;
}

FileInfo InfoOf(const BY_HANDLE_FILE_INFORMATION& info) {
  const int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const FILETIME& ft = info.ftLastWriteTime;
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return FileInfo{size, (static_cast<int64_t>(ticks) - kEpochGapTicks) * 100};
}

// Readers and appenders keep their handle as a number, the type the shared
// header gives a descriptor elsewhere.
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t Held(Handle h) { return reinterpret_cast<intptr_t>(h.Release()); }
constexpr intptr_t kNone = -1;  // INVALID_HANDLE_VALUE, which a Handle holds as none

// Up to n bytes at offset at, positioned so that an appending handle's own
// end is left alone; fewer only at the end of the file.
Result<size_t> ReadAtOffset(HANDLE h, int64_t at, char* buf, size_t n, const std::string& path) {
  size_t got = 0;
  while (got < n) {
    OVERLAPPED ov{};
    const uint64_t off = static_cast<uint64_t>(at) + got;
    ov.Offset = static_cast<DWORD>(off);
    ov.OffsetHigh = static_cast<DWORD>(off >> 32);
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
    if (!::ReadFile(h, buf + got, chunk, &put, &ov)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return Fail(PathError("read", path, code));
    }
    if (put == 0) break;
    got += put;
  }
  return got;
}

}  // namespace

Result<FileReader> FileReader::Open(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  auto h = OpenRegular(path, GENERIC_READ, OPEN_EXISTING, info);
  if (!h) return Fail(h.error());
  return FileReader(Held(std::move(*h)), path);
}

FileReader::FileReader(FileReader&& other) noexcept : h_(other.h_), path_(std::move(other.path_)) { other.h_ = kNone; }

FileReader::~FileReader() { Handle closing(H(h_)); }

Result<FileInfo> FileReader::Info() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(H(h_), &info)) return Fail(PathError("stat", path_, ::GetLastError()));
  return InfoOf(info);
}

Result<size_t> FileReader::ReadAt(int64_t at, char* buf, size_t n) const {
  return ReadAtOffset(H(h_), at, buf, n, path_);
}

// Windows reads ahead within a file on its own; across files there is no
// plain hint.
void FileReader::WillRead() const {}

Result<FileAppender> FileAppender::Open(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  // A file made here names its owner; an existing one keeps its own.
  Result<NewSecurity> sec = NewSecurity::For(NewSecurity::Kind::kInherited);
  if (!sec) return Fail(Errorf("open %s: %w", path, sec.error()));
  // Append-only access: the system puts every write at the end of the file.
  auto h = OpenRegular(path, GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, info,
                       static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes()));
  if (!h) return Fail(h.error());
  return FileAppender(Held(std::move(*h)), InfoOf(info).size, path);
}

FileAppender::FileAppender(FileAppender&& other) noexcept
    : h_(other.h_), size_(other.size_), path_(std::move(other.path_)) {
  other.h_ = kNone;
}

FileAppender::~FileAppender() { Handle closing(H(h_)); }

Result<std::string> FileAppender::Tail(size_t n) const {
  if (size_ <= 0 || n == 0) return std::string();
  const size_t want = static_cast<size_t>(std::min<int64_t>(size_, static_cast<int64_t>(n)));
  std::string out(want, '\0');
  auto got = ReadAtOffset(H(h_), size_ - static_cast<int64_t>(want), out.data(), want, path_);
  if (!got) return Fail(got.error());
  out.resize(*got);
  return out;
}

Error FileAppender::Write(std::string_view data) {
  if (data.size() > 0xFFFFFFFFu) return PathError("write", path_, ERROR_INVALID_PARAMETER);
  // One call for the whole line: a second writer's line never lands inside it.
  DWORD put = 0;
  if (!::WriteFile(H(h_), data.data(), static_cast<DWORD>(data.size()), &put, nullptr)) {
    return PathError("write", path_, ::GetLastError());
  }
  // A short write (a full disk) leaves a cut-off line that the next append ends.
  if (put != data.size()) return PathError("write", path_, ERROR_DISK_FULL);
  return {};
}

bool FileAppender::Removed() const {
  FILE_STANDARD_INFO info{};
  if (!::GetFileInformationByHandleEx(H(h_), FileStandardInfo, &info, sizeof info)) return false;
  return info.DeletePending || info.NumberOfLinks == 0;
}

Error CheckRegular(const std::string& path) {
  auto w = Wide("stat", path);
  if (!w) return w.error();
  const DWORD attrs = ::GetFileAttributesW(w->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return PathError("stat", path, ::GetLastError());
  if (const char* kind = NotRegularKind(attrs, FILE_TYPE_DISK)) return NotRegular("stat", path, kind);
  return {};
}

Result<int64_t> FileSize(const std::string& path) {
  auto w = Wide("stat", path);
  if (!w) return Fail(w.error());
  // Opened (not merely looked up) so that a link reports its target's size.
  Handle h(::CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return Fail(PathError("stat", path, ::GetLastError()));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.Get(), &size)) return Fail(PathError("stat", path, ::GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

Error MakeDirs(const std::string& path, bool owner_only) {
  auto w = Wide("mkdir", path);
  if (!w) return w.error();
  std::wstring p = *w;
  while (p.size() > 1 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  // The root part ("C:\", "\\?\C:\", "\\?\UNC\server\share\", "\\server\share\")
  // is never created.
  size_t start = 0;
  if (p.starts_with(L"\\\\?\\UNC\\")) {
    start = p.find(L'\\', p.find(L'\\', 8) + 1);
  } else if (p.starts_with(L"\\\\?\\")) {
    start = 7;
  } else if (p.size() >= 2 && p[1] == L':') {
    start = 3;
  } else if (p.starts_with(L"\\\\") || p.starts_with(L"//")) {
    size_t server = p.find_first_of(L"\\/", 2);
    start = server == std::wstring::npos ? std::wstring::npos : p.find_first_of(L"\\/", server + 1);
  }
  if (start == std::wstring::npos) start = p.size();
  // Every folder made names its owner; the last one, owner-only, its own list.
  Result<NewSecurity> owned = NewSecurity::For(NewSecurity::Kind::kInherited);
  if (!owned) return Errorf("mkdir %s: %w", path, owned.error());
  Result<NewSecurity> own = NewSecurity::For(NewSecurity::Kind::kPrivateFolder);
  if (owner_only && !own) return Errorf("mkdir %s: %w", path, own.error());
  for (size_t i = start; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != L'\\' && p[i] != L'/') continue;
    if (i == 0 || p[i - 1] == L'\\' || p[i - 1] == L'/') continue;
    std::wstring part = p.substr(0, i);
    const bool last = i == p.size();
    auto* sa = static_cast<SECURITY_ATTRIBUTES*>(last && owner_only ? own->Attributes() : owned->Attributes());
    if (::CreateDirectoryW(part.c_str(), sa)) continue;
    DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS && IsDir(part)) continue;
    // A drive or share root refuses creation with access denied; it exists.
    if (code == ERROR_ACCESS_DENIED && IsDir(part)) continue;
    if (code == ERROR_ALREADY_EXISTS) return Error::New("mkdir " + path + ": not a folder");
    return PathError("mkdir", path, code);
  }
  // An existing folder is made owner-only too, as a new one is, as far as
  // this process may: a folder that keeps another owner or list still holds
  // what is written in it.
  if (owner_only) (void)SetOwnerAndList(path, own->Text());
  return {};
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n > 0 && n <= MAX_PATH + 1) {
    std::wstring_view w(buf, n);
    while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.remove_suffix(1);
    if (auto s = Narrow(w)) return *s;
  }
  return "C:\\Windows\\Temp";
}

std::string HostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  auto s = Narrow(std::wstring_view(buf, n));
  return s ? *s : "";
}

}  // namespace orvane::base
