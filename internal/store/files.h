// The few file-system operations the store needs beyond base's readers and
// appenders: renames, folder listings and removals.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace orvane::store {

// Renames from over to, replacing it.
base::Error Rename(const std::string& from, const std::string& to);

// The names of the entries of a folder.
base::Result<std::vector<std::string>> ListDir(const std::string& path);

// Removes a file or an empty folder.
base::Error Remove(const std::string& path);

}  // namespace orvane::store
