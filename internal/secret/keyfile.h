// The key-file sealer's parts: AES-256-GCM under a random 32-byte key kept in
// an owner-only file. Only the exclusive creation of the file is the
// system's (sealer_posix.cpp, sealer_windows.cpp).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orvane::secret {

// Bound into every seal, as the optional entropy on Windows and the
// additional data here, so a value sealed by another program does not open.
inline constexpr char kSealLabel[] = "orvane-ups secrets 1";
static_assert(sizeof(kSealLabel) == 21);  // 20 bytes and the terminating zero

// Creates path with data, readable by this account only, failing with an
// error that Is(ErrKeyExists) when the name is taken; no half-written file
// is left on failure.
base::Error createKeyFile(const std::string& path, std::string_view data);
extern const base::Error ErrKeyExists;

}  // namespace orvane::secret
