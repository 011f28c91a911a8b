// The USB HID link to the UPS. The UPS carries the Megatec protocol in USB
// string descriptors: a request is a string-descriptor read whose index and
// length select the command, and the string is the reply.
#pragma once

#include <memory>

#include "internal/base/error.h"
#include "internal/transport/transport.h"

namespace orvane::transport {

// Finds the UPS among the present HID devices, opens it and returns it as a
// paced link (at least 1.1 s between requests; closing it touches the USB
// stamp). Before its first request the link waits until 1.5 s have passed
// since any process of the program last closed one. Errors: ErrNotFound,
// ErrBusy, "transport: open UPS: %w" around another opening error, or the
// device listing's own error. It fits the monitor's opener; a caller that
// gets a link closes it when done.
base::Result<std::shared_ptr<Transport>> Open();

}  // namespace orvane::transport
