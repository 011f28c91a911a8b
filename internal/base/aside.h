// Keeping a damaged file aside instead of writing over it.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace orvane::base {

// Moves a file whose content cannot be used to the first free name among
// path.bad, path.bad.1 ... path.bad.99, never over another (it may still be
// read by hand), and gives that name. Fails, leaving the file where it is,
// when it cannot be moved or every name is taken.
Result<std::string> KeepAside(const std::string& path);

}  // namespace orvane::base
