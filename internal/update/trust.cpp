/*
 * Sorts Windows signature-check codes: one function picks out those where revocation could not be
 * asked, the other turns a code into an error.
 */
#include "internal/update/trust.h"

#include "internal/base/format.h"
#include "internal/update/platform.h"

namespace orvane::update {

bool RevocationUnknown(uint32_t code) {
  return code == kTrustNoRevocationCheck || code == kTrustRevocationOffline || code == kTrustRevocationFailure;
}

base::Error TrustVerdict(const std::string& name, uint32_t code, bool cert_table) {
  if (code == 0) return {};
  const base::Error hr = base::Error::New(base::Format("0x%08X", static_cast<unsigned long>(code)));
  // Only this branch wraps ErrUnsigned, so callers can tell a file without a signature from one
  // whose signature fails.
  if (code == kTrustNoSignature && !cert_table) return base::Errorf("%w: %s", ErrUnsigned, name);
  if (code == kTrustNoSignature) return base::Errorf("%s: the signature does not hold: it is damaged: %w", name, hr);
  if (code == kTrustSubjectUnknown || code == kTrustProviderUnknown)
    return base::Errorf("%s: the signature could not be verified: %w", name, hr);
  return base::Errorf("%s: the signature does not hold: %w", name, hr);
}

}  // namespace orvane::update
