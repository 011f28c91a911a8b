// One link to the UPS: one indexed request answered with a text. The USB HID
// link, its paced wrapper, the simulator and the monitor's frame-recording
// wrapper implement it.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace orvane::transport {

class Transport {
 public:
  virtual ~Transport() = default;
  // Ends the link; afterwards nothing more is asked of it.
  virtual base::Error Close() = 0;
  // One exchange: the string-descriptor index and request length select the
  // Megatec command; the reply is the UPS's answer as text.
  virtual base::Result<std::string> Query(uint8_t index, int64_t length) = 0;
};

// Failures of the USB link, told apart by identity along an error's chain.
extern const base::Error ErrNotFound;  // "transport: no supported UPS is connected"
extern const base::Error ErrBusy;      // held exclusively by another program
extern const base::Error ErrTimeout;   // the request did not finish in time
extern const base::Error ErrShort;     // sent, but the answer did not fit its length

}  // namespace orvane::transport
