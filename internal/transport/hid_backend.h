// The operating system's side of the USB HID link: listing the present HID
// device interfaces, their bus-reported names, opening one and handing it
// indexed-string requests. Everything the link decides (which device, how
// long to wait, what to do with a request that does not end) sits above this
// in portable code, so a backend only does what the system offers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace orvane::transport {

// Failures a backend reports by identity along an error's chain.
extern const base::Error ErrSharingViolation;   // another program holds the device exclusively
extern const base::Error ErrInvalidUserBuffer;  // the device took the request, the answer did not fit
extern const base::Error ErrOperationAborted;   // the request was cancelled

// One request handed to the system. The system may write the answer buffer
// given at its start until the request has finished, so whoever owns the
// buffer keeps it (and this object) alive until then.
class asyncOp {
 public:
  virtual ~asyncOp() = default;
  // Asks the system to call the request off; it finishes later.
  virtual void cancel() = 0;
  // The result of a finished request, collected without waiting; it also
  // releases what the system needed for waiting.
  virtual base::Error outcome() = 0;
  // Waits up to d (0: only looks); true once the request has finished.
  virtual bool wait(std::chrono::milliseconds d) = 0;
};

// An opened HID device.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Hands the system one indexed-string request: the string of descriptor
  // index, at most out.size() bytes of it written into out (UTF-16 units).
  // A start error means nothing is running.
  virtual base::Result<std::unique_ptr<asyncOp>> start(uint32_t index, std::span<std::byte> out) = 0;
  // Closes the device; requests still running are not finished by it.
  virtual base::Error close() = 0;
};

// Reads one string property of a device node into buf as the system keeps it
// (UTF-16 units, zero-terminated when it fits) and sets type to the
// property's type; false when the call fails.
using PropertyReader = std::function<bool(std::span<char16_t> buf, uint32_t& type)>;
inline constexpr uint32_t kStringProperty = 18;

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // The device interface paths of the present HID devices, in the system's
  // order.
  virtual base::Result<std::vector<std::string>> paths() = 0;
  // Readers of the bus-reported description of the device node of path,
  // then of its parent (as many as exist); empty when the node is not found.
  virtual std::vector<PropertyReader> descriptions(const std::string& path) = 0;
  // Opens path for requests; a device held exclusively elsewhere gives an
  // error wrapping ErrSharingViolation.
  virtual base::Result<std::unique_ptr<HidDevice>> open(const std::string& path) = 0;
};

// The system's backend (libusb on Linux).
HidBackend& systemBackend();

}  // namespace orvane::transport
