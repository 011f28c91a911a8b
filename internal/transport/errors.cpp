/*
 * Defines the errors that transport callers tell apart. The HID link wraps some of them with
 * details, so test with base::Is, not by comparing text.
 */
#include "internal/transport/transport.h"

namespace orvane::transport {

const base::Error ErrNotFound = base::Error::New("transport: no supported UPS is connected");
const base::Error ErrBusy =
    base::Error::New("transport: the UPS is held exclusively by another program (is Wattrix running?)");
const base::Error ErrTimeout =
    base::Error::New("transport: the UPS did not answer in time; the request was called off");
const base::Error ErrShort = base::Error::New("transport: the request was sent, but the answer did not fit its length");

}  // namespace orvane::transport
