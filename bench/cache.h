// Keeping the page cache out of a measurement.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace orvane::bench {

// Writes the file's pages to disk and asks the kernel to drop them from the
// page cache, so the next read comes from the disk.
base::Error DropFromCache(const std::string& path);

// A temporary folder under the system's temporary folder; empty on failure.
std::string MakeTempFolder(const std::string& prefix);

// Removes a folder and everything in it.
void RemoveAll(const std::string& path);

}  // namespace orvane::bench
