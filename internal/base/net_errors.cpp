/*
 * Defines each cause of a failed connection once, so that errors wrapped in different places share
 * the same value.
 */
#include "internal/base/net_errors.h"

namespace orvane::base {

const Error ErrNameLookup = Error::New("name lookup failed");
const Error ErrRefused = Error::New("connection refused");
const Error ErrTimedOut = Error::New("i/o timeout");
const Error ErrTLS = Error::New("tls handshake failed");
const Error ErrCertificate = Error::New("certificate not trusted");

}  // namespace orvane::base
