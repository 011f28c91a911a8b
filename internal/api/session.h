// PIN hashes of the settings and the session tokens of local-network
// browsers. A token carries its own expiry and a MAC over it and the stored
// PIN hash, so the server keeps no list of sessions.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace orvane::api {

// "pbkdf2-sha256$200000$<salt>$<key>" with a new random salt.
base::Result<std::string> HashPIN(std::string_view pin);
// Checks a typed PIN against a stored hash with the hash's own parameters;
// any malformed stored text is a mismatch.
bool CheckPIN(std::string_view stored, std::string_view pin);
// ASCII digits, as many as config::bounds::kPINDigits takes.
bool ValidPIN(std::string_view pin);

// The secure random source: n bytes, or why there are none.
using RandomFunc = std::function<base::Result<std::string>(size_t n)>;

// The 32-byte session key from session.key in the folder, made anew from
// random (absent: the system's secure source) and stored when possible
// when missing or of another length. Fails only when random fails; nothing
// is written then.
base::Result<std::string> LoadKey(const std::string& dir, const RandomFunc& random = nullptr);

std::string SessionMAC(std::string_view key, std::string_view pinHash, int64_t expiry);
std::string NewSession(std::string_view key, std::string_view pinHash, const base::Time& expiry);
// The token's expiry (local time) and whether it is valid at now; never
// valid under a key that is not 32 bytes long.
std::pair<base::Time, bool> SessionExpiry(std::string_view key, std::string_view pinHash, std::string_view token,
                                          const base::Time& now);

inline constexpr char kSessionCookie[] = "orvane_session";
inline constexpr int64_t kSessionSeconds = 15552000;  // 180 days

}  // namespace orvane::api
