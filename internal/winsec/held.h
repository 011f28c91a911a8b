// A file held open for reading and shared with readers only: while it is
// held nobody can write, rename or delete it (on Windows; elsewhere the
// nearest the system offers: the open file stays the one that was checked).
// The installer copies its own image from one; an update checks and starts
// the downloaded installer from one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "internal/base/error.h"

namespace orvane::winsec {

class HeldFile {
 public:
  HeldFile() = default;
  virtual ~HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  virtual const std::string& Path() const = 0;
  virtual base::Error Rewind() = 0;
  // Up to n bytes into buf; 0 at the end.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  // Every byte of the file, read from its first byte.
  base::Result<std::string> ReadAll();
};

// Holds an existing plain file; the error reads "hold <path>: <reason>" and
// Is(base::ErrNotExist) for a missing one.
base::Result<std::unique_ptr<HeldFile>> Hold(const std::string& path);

}  // namespace orvane::winsec
