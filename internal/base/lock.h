// An exclusive lock on a file that one process holds for as long as it runs:
// how one agent keeps a settings folder to itself. The system drops the lock
// when the holder ends in any way, so a crash leaves nothing to clean up.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"

namespace orvane::base {

// Reported when another holder has the lock.
extern const Error ErrLocked;  // "the file is locked by another process"

class FileLock {
 public:
  // Takes the lock on path without waiting, creating the file (empty) when
  // missing and never through a link. ErrLocked when another holder, in
  // this process or another, has it; else the system's error.
  static Result<std::unique_ptr<FileLock>> Try(const std::string& path);

  ~FileLock();  // releases the lock; the file stays
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct Handle;
  explicit FileLock(std::unique_ptr<Handle> h);
  std::unique_ptr<Handle> h_;
};

}  // namespace orvane::base
