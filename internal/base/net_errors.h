// The causes a failed connection is known by, whatever words the system
// gives them: the errors of the HTTP client and of the mail connection wrap
// one of these, so that a caller can tell the owner what went wrong.
#pragma once

#include "internal/base/error.h"

namespace orvane::base {

extern const Error ErrNameLookup;   // "name lookup failed": the host name did not resolve
extern const Error ErrRefused;      // "connection refused": nothing listens at the address
extern const Error ErrTimedOut;     // "i/o timeout": a connection step ran past its deadline
extern const Error ErrTLS;          // "tls handshake failed"
extern const Error ErrCertificate;  // "certificate not trusted"

}  // namespace orvane::base
