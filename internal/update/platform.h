// The platform's part of an update install: holding a downloaded file so
// that nobody changes it, writing a download, who signed a file, and
// starting a downloaded installer detached from the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/winsec/held.h"

namespace orvane::update {

// Wrapped by the error for a file that carries no signature at all.
extern const base::Error ErrUnsigned;  // "update: the program carries no signature"
// Wrapped where this system cannot check signatures or start installers.
extern const base::Error ErrPlatform;  // "update: not supported on this system"

struct Signer {
  std::string Subject;  // the certificate's subject name, DER
  std::string Name;     // its display name
};

// The held file of the checks: see internal/winsec/held.h.
using winsec::HeldFile;
using winsec::Hold;

// A new file that a download is written to.
class DownloadFile {
 public:
  virtual ~DownloadFile() = default;
  virtual const std::string& Path() const = 0;
  virtual base::Error Write(std::string_view data) = 0;
  // Flushes the bytes to disk and closes the file.
  virtual base::Error Close() = 0;
};

// Creates a file of a name that begins with prefix in folder, never one that
// exists already.
base::Result<std::unique_ptr<DownloadFile>> CreateTemp(const std::string& folder, std::string_view prefix);

// Moves from over to, replacing a file of that name.
base::Error Replace(const std::string& from, const std::string& to);

// The verified Authenticode signer of a file. Where no check exists it fails
// closed, so nothing unchecked is ever taken for signed.
base::Result<Signer> FileSigner(const std::string& path);

// Starts the program hidden and detached, and lets it go. When the service's
// job allows no break-away it starts inside the job, and log says so.
base::Error Start(const std::string& path, const std::vector<std::string>& args, const base::LogFunc& log = {});

}  // namespace orvane::update
