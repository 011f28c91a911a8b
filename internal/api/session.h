// PIN hashes of the settings and the session tokens of local-network
// browsers. A token carries its own expiry and a MAC over it and the stored
// PIN hash, so the server keeps no list of sessions.
#pragma once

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
// 6 to 12 ASCII digits.
bool ValidPIN(std::string_view pin);

// The 32-byte session key from session.key in the folder, made anew (and
// stored when possible) when missing or of another length. Never fails.
std::string LoadKey(const std::string& dir);

std::string SessionMAC(std::string_view key, std::string_view pinHash, int64_t expiry);
std::string NewSession(std::string_view key, std::string_view pinHash, const base::Time& expiry);
// The token's expiry (local time) and whether it is valid at now.
std::pair<base::Time, bool> SessionExpiry(std::string_view key, std::string_view pinHash, std::string_view token,
                                          const base::Time& now);

inline constexpr char kSessionCookie[] = "orvane_session";
inline constexpr int64_t kSessionSeconds = 15552000;  // 180 days

}  // namespace orvane::api
