// Files that are rewritten whole or only appended to; nothing is ever left
// half-written. Files are opened only when they are regular files, never
// through a link and never waiting on a FIFO or device; what this program
// makes is its owner's alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"

namespace orvane::base {

// Reported (wrapped) when a file to read does not exist.
extern const Error ErrNotExist;  // "file does not exist"
// Reported (wrapped) when the system refuses access to a file.
extern const Error ErrPermission;  // "permission denied"
// Reported (wrapped) when the name holds no regular file: a link (on Windows
// any reparse point), a folder, a FIFO, a device or a socket. Such an entry is
// never read or written through: whoever finds it keeps it aside (KeepAside
// renames the entry itself, never what it points to).
extern const Error ErrNotRegular;  // "not a regular file"
// Reported (wrapped) when a file is larger than its reader takes.
extern const Error ErrTooLarge;  // "file too large"

// Whether err says that the entry cannot be one of the agent's files at all
// (ErrNotRegular or ErrTooLarge), as opposed to missing or unreadable for now.
bool Damaged(const Error& err);

struct WriteOptions {
  // A file for its owner alone. On POSIX every file this program makes is
  // (mode 0600) and this changes nothing; on Windows it gives the file a
  // protected access list for SYSTEM, the administrators and its owner.
  // (On Windows every file and folder made here names its owner: SYSTEM for
  // the service, the Administrators for another elevated process, the
  // account itself otherwise; without owner_only its list is the folder's.)
  bool owner_only = false;
};

// Writes data to path + ".tmp" (made anew, never through a link), flushes it
// to disk and renames it over path (the entry itself, whatever it is); the
// old file stays whole until then.
Error WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions opts = {});

// A whole-file rewrite with WriteFileAtomic's promise, for code that lets its
// caller choose the disk under it (tests hold or fail writes through it).
using FileWriter = std::function<Error(const std::string& path, std::string_view data, WriteOptions opts)>;
// Rewrites path through write, or with WriteFileAtomic when write is absent.
inline Error WriteFileWith(const FileWriter& write, const std::string& path, std::string_view data,
                           WriteOptions opts = {}) {
  return write ? write(path, data, opts) : WriteFileAtomic(path, data, opts);
}

struct FileInfo {
  int64_t size = 0;
  int64_t mod_ns = 0;  // modification time, nanoseconds since 1970
};

// A regular file opened for reading. The name is opened without following a
// link and without waiting: a FIFO or a device is refused (ErrNotRegular)
// before anything could wait on it, so opening is quick wherever it is done.
// Reads are positioned and see the file as it is, even after it was renamed
// or removed.
class FileReader {
 public:
  // A missing file Is(ErrNotExist).
  static Result<FileReader> Open(const std::string& path);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  ~FileReader();

  const std::string& Path() const { return path_; }
  // The file's size and modification time now.
  Result<FileInfo> Info() const;
  // Up to n bytes from offset at into buf; fewer only at the end of the file.
  Result<size_t> ReadAt(int64_t at, char* buf, size_t n) const;
  // Asks the system to start reading the file into its cache; only a hint.
  void WillRead() const;

 private:
  FileReader(intptr_t h, std::string path) : h_(h), path_(std::move(path)) {}
  intptr_t h_;  // the descriptor or handle
  std::string path_;
};

// A regular file opened for appending, created (for its owner alone) when
// missing. Opened like FileReader: never through a link, never waiting.
class FileAppender {
 public:
  static Result<FileAppender> Open(const std::string& path);
  FileAppender(FileAppender&& other) noexcept;
  FileAppender& operator=(FileAppender&&) = delete;
  ~FileAppender();

  const std::string& Path() const { return path_; }
  // The file's size when it was opened.
  int64_t Size() const { return size_; }
  // Up to n bytes from the end of the file as it was opened.
  Result<std::string> Tail(size_t n) const;
  // Appends data in one write call, so a line of one process never
  // interleaves with another's.
  Error Write(std::string_view data);
  // Whether the file was removed since it was opened (its name then leads
  // nowhere, or to another file): what is written goes nowhere anyone reads.
  bool Removed() const;

 private:
  FileAppender(intptr_t h, int64_t size, std::string path) : h_(h), size_(size), path_(std::move(path)) {}
  intptr_t h_;
  int64_t size_ = 0;
  std::string path_;
};

// Reads a whole regular file through FileReader; a missing file gives an
// error that Is(ErrNotExist), anything but a regular file Is(ErrNotRegular).
Result<std::string> ReadFile(const std::string& path);
// The same for a file of at most limit bytes; a larger one Is(ErrTooLarge),
// and no more than limit + 1 bytes are ever read.
Result<std::string> ReadFile(const std::string& path, int64_t limit);

// Appends data to a regular file through FileAppender, creating it when
// missing.
Error AppendFile(const std::string& path, std::string_view data);

// Size of a file; missing gives Is(ErrNotExist).
Result<int64_t> FileSize(const std::string& path);

// Whether the entry at path, looked at without opening or following it, is a
// regular file: no error when it is, Is(ErrNotExist) when there is none,
// Is(ErrNotRegular) for anything else.
Error CheckRegular(const std::string& path);

// Creates a folder and its parents; on POSIX each one made is for its owner
// alone (mode 0700). With owner_only an existing folder is made so too (on
// Windows, given the protected access list).
Error MakeDirs(const std::string& path, bool owner_only = false);

// The folder for temporary files ($TMPDIR or /tmp).
std::string TempDir();

// The computer's host name, empty when it has none.
std::string HostName();

}  // namespace orvane::base
