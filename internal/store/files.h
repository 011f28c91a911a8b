// The few file-system operations the store needs, in the form it needs them:
// one stat for size and modification time together, appends that reach the
// file in one write, and reads that tell a failed open from a failed read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace orvane::store {

struct FileInfo {
  int64_t size = 0;
  int64_t mod_ns = 0;  // modification time, nanoseconds since 1970
};

// A missing file gives an error that Is(base::ErrNotExist).
base::Result<FileInfo> StatFile(const std::string& path);

// A file opened for appending, created with mode 0644 when missing.
class Appender {
 public:
  static base::Result<Appender> Open(const std::string& path);
  Appender(Appender&& other) noexcept;
  Appender& operator=(Appender&&) = delete;
  ~Appender();

  // The file's size when it was opened.
  int64_t Size() const { return size_; }
  // Up to n bytes from the end of the file.
  base::Result<std::string> Tail(size_t n) const;
  // Appends data in one write call, so a line of one process never
  // interleaves with another's.
  base::Error Write(std::string_view data);

 private:
  Appender(int fd, int64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_ = -1;
  int64_t size_ = 0;
  std::string path_;
};

struct ReadResult {
  std::string data;
  base::Error open_error;  // the file could not be opened (missing: Is(base::ErrNotExist))
  base::Error read_error;  // reading stopped early; data holds what was read
};
ReadResult ReadWhole(const std::string& path);
// Asks the system to start reading the file into its cache, so that files
// about to be read one after another come from the disk together. Only a
// hint: nothing happens when it cannot be given.
void Prefetch(const std::string& path);

// A file opened for reading, with its size and modification time when it
// was opened. Opening is quick and can be done under a lock that orders the
// file's writers; the slow part, Read, then runs without it and still sees
// exactly what the file held then, even when it is appended to, renamed or
// removed meanwhile.
class Reader {
 public:
  static base::Result<Reader> Open(const std::string& path);
  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&&) = delete;
  ~Reader();

  const FileInfo& Info() const { return info_; }
  // The file's first Info().size bytes, or fewer when it was cut short since.
  ReadResult Read() const;

 private:
  Reader(int fd, FileInfo info, std::string path) : fd_(fd), info_(info), path_(std::move(path)) {}
  int fd_ = -1;
  FileInfo info_;
  std::string path_;
};

// Renames from over to, replacing it.
base::Error Rename(const std::string& from, const std::string& to);

// The names of the entries of a folder.
base::Result<std::vector<std::string>> ListDir(const std::string& path);

// Removes a file or an empty folder.
base::Error Remove(const std::string& path);

}  // namespace orvane::store
