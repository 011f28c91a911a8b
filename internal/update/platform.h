// The platform's part of an update install: who signed a file, and starting
// a downloaded installer detached from the service.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/log.h"

namespace orvane::update {

// Wrapped by the error for a file that carries no signature at all.
extern const base::Error ErrUnsigned;  // "update: the file carries no signature"
// Wrapped where this system cannot check signatures or start installers.
extern const base::Error ErrPlatform;  // "update: not supported on this system"

struct Signer {
  std::string Subject;  // the certificate's subject name, DER
  std::string Name;     // its display name
};

// The verified Authenticode signer of a file. Where no check exists it fails
// closed, so nothing unchecked is ever taken for signed.
base::Result<Signer> FileSigner(const std::string& path);

// Starts the program hidden and detached, and lets it go. When the service's
// job allows no break-away it starts inside the job, and log says so.
base::Error Start(const std::string& path, const std::vector<std::string>& args, const base::LogFunc& log = {});

}  // namespace orvane::update
