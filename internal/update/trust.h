// How the signature check reads Windows' trust verdicts (WinVerifyTrust's
// result codes), apart from the call itself, so that every verdict can be
// tested on any system.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace orvane::update {

inline constexpr uint32_t kTrustNoSignature = 0x800B0100;        // TRUST_E_NOSIGNATURE
inline constexpr uint32_t kTrustSubjectUnknown = 0x800B0003;     // TRUST_E_SUBJECT_FORM_UNKNOWN
inline constexpr uint32_t kTrustProviderUnknown = 0x800B0001;    // TRUST_E_PROVIDER_UNKNOWN
inline constexpr uint32_t kTrustRevoked = 0x80092010;            // CRYPT_E_REVOKED
inline constexpr uint32_t kTrustNoRevocationCheck = 0x80092012;  // CRYPT_E_NO_REVOCATION_CHECK
inline constexpr uint32_t kTrustRevocationOffline = 0x80092013;  // CRYPT_E_REVOCATION_OFFLINE
inline constexpr uint32_t kTrustRevocationFailure = 0x800B010E;  // CERT_E_REVOCATION_FAILURE

// Whether a verdict with revocation checked only says that revocation could
// not be asked (no network, no revocation server named): the file is then
// checked again without it, so that a computer off the network still
// installs, while a certificate known to be revoked is refused.
bool RevocationUnknown(uint32_t code);

// The error of a verdict on the file named name (0: none). "No signature"
// covers a damaged one too: with a certificate table in the file's headers
// (cert_table) the signature is there and does not hold.
base::Error TrustVerdict(const std::string& name, uint32_t code, bool cert_table);

}  // namespace orvane::update
