// Files that are rewritten whole or only appended to; nothing is ever left
// half-written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orvane::base {

// Reported (wrapped) when a file to read does not exist.
extern const Error ErrNotExist;  // "file does not exist"
// Reported (wrapped) when the system refuses access to a file.
extern const Error ErrPermission;  // "permission denied"

struct WriteOptions {
  bool owner_only = false;  // mode 0600 instead of 0644
};

// Writes data to path + ".tmp" (made anew, never through a link), flushes it
// to disk and renames it over path; the old file stays whole until then.
Error WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions opts = {});

// A whole-file rewrite with WriteFileAtomic's promise, for code that lets its
// caller choose the disk under it (tests hold or fail writes through it).
using FileWriter = std::function<Error(const std::string& path, std::string_view data, WriteOptions opts)>;
// Rewrites path through write, or with WriteFileAtomic when write is absent.
inline Error WriteFileWith(const FileWriter& write, const std::string& path, std::string_view data,
                           WriteOptions opts = {}) {
  return write ? write(path, data, opts) : WriteFileAtomic(path, data, opts);
}

// Reads a whole file; a missing file gives an error that Is(ErrNotExist).
Result<std::string> ReadFile(const std::string& path);

// Appends data to path, creating it (mode 0644) when missing.
Error AppendFile(const std::string& path, std::string_view data);

// Size of a file; missing gives Is(ErrNotExist).
Result<int64_t> FileSize(const std::string& path);

// Creates a folder and its parents.
Error MakeDirs(const std::string& path, bool owner_only = false);

// The folder for temporary files ($TMPDIR or /tmp).
std::string TempDir();

// The computer's host name, empty when it has none.
std::string HostName();

}  // namespace orvane::base
