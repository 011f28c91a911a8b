// The store's renames, listings and removals on Windows; base's readers and
// appenders share reading, writing and deleting, so these work while a
// reader holds a file.
#include <windows.h>

#include <algorithm>

#include "internal/base/file.h"
#include "internal/base/utf16.h"
#include "internal/base/winfile.h"
#include "internal/store/files.h"

namespace orvane::store {

namespace {

base::Error SysError(const char* op, const std::string& path, DWORD code) {
  return base::SystemError(std::string(op) + " " + path, code);
}

// Converts a path for the wide-character calls; a failed conversion gets the operation and the
// path put before its text, like the system errors.
base::Result<std::wstring> Wide(const char* op, const std::string& path) {
  auto w = base::WidePath(path);
  if (!w) return base::Fail(base::Error::New(std::string(op) + " " + path + ": " + w.error().Text()));
  return w;
}

}  // namespace

base::Error Rename(const std::string& from, const std::string& to) {
  return base::ReplaceFile(from, to, "rename " + from + " " + to);
}

base::Result<std::vector<std::string>> ListDir(const std::string& path) {
  std::string pattern = path;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  auto w = Wide("open", pattern);
  if (!w) return base::Fail(w.error());
  WIN32_FIND_DATAW fd{};
  HANDLE h = ::FindFirstFileExW(w->c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // An empty pattern match in an existing folder is no error.
    if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return base::Fail(SysError("open", path, code));
  }
  std::vector<std::string> names;
  // A name that cannot be converted does not end the loop: continue in a do-while still runs
  // FindNextFileW. The whole listing fails afterwards, with the last such name's error, rather
  // than silently leaving an entry out.
  base::Error bad;
  do {
    std::wstring_view n(fd.cFileName);
    if (n == L"." || n == L"..") continue;
    auto name = base::Narrow(n);
    if (!name) {
      bad = base::Error::New("readdirent " + path + ": " + name.error().Text());
      continue;
    }
    names.push_back(std::move(*name));
  } while (::FindNextFileW(h, &fd));
  // Read before FindClose, which may overwrite it. ERROR_NO_MORE_FILES is the normal end.
  DWORD code = ::GetLastError();
  ::FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return base::Fail(SysError("readdirent", path, code));
  if (bad) return base::Fail(bad);
  // The order Windows lists entries in depends on the file system, so the names are sorted, byte
  // by byte: "10.csv" comes before "9.csv".
  std::sort(names.begin(), names.end());
  return names;
}

base::Error Remove(const std::string& path) {
  auto w = Wide("remove", path);
  if (!w) return w.error();
  if (::DeleteFileW(w->c_str())) return {};
  DWORD code = ::GetLastError();
  // DeleteFileW does not remove folders, so a folder gets here, and goes only if empty. When both
  // calls fail, the code reported is the one from DeleteFileW.
  if (::RemoveDirectoryW(w->c_str())) return {};
  return SysError("remove", path, code);
}

}  // namespace orvane::store
