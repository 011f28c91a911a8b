// Keeping a damaged file aside instead of writing over it.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace orvane::base {

// How a file is kept under another name: the caller's file operations.
class AsidePlace {
 public:
  virtual ~AsidePlace() = default;
  // Whether anything (a file, a folder, a link) has the name.
  virtual bool Taken(const std::string& name) = 0;
  // Whether the taken name already keeps this very file, so that nothing is
  // left to do.
  virtual bool Keeps(const std::string& name) = 0;
  // Keeps the file under the name, which was free.
  virtual Error Keep(const std::string& name) = 0;
};

// Keeps a file whose content cannot be used under the first free name among
// path.bad, path.bad.1 ... path.bad.99, never over another (it may still be
// read by hand), unless one of them keeps it already; gives that name. A
// name taken meanwhile by someone else is passed over. Fails when the file
// cannot be kept or every name is taken.
Result<std::string> KeepAside(const std::string& path, AsidePlace& place);
// The same, moving the file itself; a failure leaves it where it is.
Result<std::string> KeepAside(const std::string& path);

}  // namespace orvane::base
