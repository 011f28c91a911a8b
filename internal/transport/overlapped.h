// The HID device as Windows offers it: one handle opened for overlapped I/O,
// on which each indexed-string request is a control request with its own
// completion record and event. The order of the calls, and what may be done
// with a request once its device is closed, are decided here over a small
// layer of those calls, so the same code runs against a fake layer in the
// tests; overlapped_windows.cpp is the real layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "internal/base/error.h"
#include "internal/transport/hid_backend.h"

namespace orvane::transport {

// System error codes the request logic tells apart.
inline constexpr uint32_t kIoPending = 997;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kInvalidUserBuffer = 1784;
inline constexpr uint32_t kSharingViolation = 32;

// The calls made on one opened device.
class overlappedIO {
 public:
  // One request's completion record with its event and its 4-byte input; the
  // system may write it until the request has completed.
  struct slot {
    virtual ~slot() = default;
    uint32_t index = 0;
  };

  virtual ~overlappedIO() = default;
  // A fresh record whose event is manual-reset and not signalled.
  virtual base::Result<std::unique_ptr<slot>> prepare() = 0;
  // Issues the indexed-string request of s.index into out: 0 when it
  // finished at once, kIoPending while it runs, else the system's error.
  virtual uint32_t issue(slot& s, std::span<std::byte> out) = 0;
  // Waits on the record's event up to d; true once it is signalled.
  virtual bool wait(slot& s, std::chrono::milliseconds d) = 0;
  // Asks the system to cancel the request (the device is still open).
  virtual void cancel(slot& s) = 0;
  // The result of a completed request, collected without waiting: 0 or the
  // system's error. With open false the device handle is already closed and
  // only the record itself may be read.
  virtual uint32_t result(slot& s, bool open) = 0;
  // Closes the record's event.
  virtual void release(slot& s) = 0;
  // Closes the device handle: 0 or the system's error.
  virtual uint32_t close() = 0;
  // The system's text for code, after the name of the call.
  virtual base::Error error(const std::string& call, uint32_t code) = 0;
};

// A HidDevice over the layer. Its requests never touch the device handle
// once it is closed, and a request dropped while the system still has it
// leaves its record alive for the life of the process.
std::unique_ptr<HidDevice> overlappedDevice(std::shared_ptr<overlappedIO> io);

}  // namespace orvane::transport
