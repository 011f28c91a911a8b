/*
 * Renames, lists and removes through POSIX calls, turning errno into errors that name the
 * operation and the path.
 */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/store/files.h"

namespace orvane::store {

namespace {

// Texts like "open /path: No such file or directory"; a missing file also
// tests as base::ErrNotExist.
base::Error SysError(const char* op, const std::string& path, int err) {
  std::string text = std::string(op) + " " + path + ": " + strerror(err);
  if (err == ENOENT) return base::Error::Wrap(text, {base::ErrNotExist});
  return base::Error::New(text);
}

}  // namespace

base::Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Copied at once, because building the text below may change errno.
    int e = errno;
    std::string text = "rename " + from + " " + to + ": " + strerror(e);
    if (e == ENOENT) return base::Error::Wrap(text, {base::ErrNotExist});
    return base::Error::New(text);
  }
  return {};
}

base::Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return base::Fail(SysError("open", path, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call, as push_back may have set it.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return base::Fail(SysError("readdirent", path, e));
  return names;
}

base::Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  // For a folder, unlink fails with EISDIR on Linux and EPERM on some other systems, so only these
  // codes lead to rmdir. If that fails too, the error still carries unlink's code.
  if ((e == EISDIR || e == EPERM) && ::rmdir(path.c_str()) == 0) return {};
  return SysError("remove", path, e);
}

}  // namespace orvane::store
