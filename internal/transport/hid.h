// The pieces of Open: choosing the UPS among the HID devices, and the HID
// link that never lets a hung request block its caller for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/transport/hid_backend.h"
#include "internal/transport/paced.h"
#include "internal/transport/transport.h"

namespace orvane::transport {

inline constexpr uint16_t kVendor = 0x0001;
inline constexpr uint16_t kProduct = 0x0000;
// Request lengths a HID indexed-string request can carry.
inline constexpr int64_t kMinLength = 4;
inline constexpr int64_t kMaxLength = 4093;

// A device that may be the UPS.
struct candidate {
  std::string path;
  std::string product;  // bus-reported product name, empty when unknown
};

// What pick works with.
struct picker {
  std::function<base::Result<std::unique_ptr<Transport>>(const std::string& path)> open;
  std::function<void()> settle;
  std::function<void()> touch;
  std::function<base::Time()> now;
  std::function<void(base::Duration)> sleep;

  // Opens the best candidate: the only one without a probe, else the first
  // in rank order whose status answer reads, else the first one that opened.
  base::Result<std::shared_ptr<Transport>> pick(std::vector<candidate> cands) const;
};
picker systemPicker(HidBackend& backend);

// The present HID device interface paths; listing errors come unwrapped.
base::Result<std::vector<std::string>> hidPaths(HidBackend& backend);
// The bus-reported product of path's device node or of its parent; empty
// when neither has one or anything fails.
std::string busProduct(HidBackend& backend, const std::string& path);
// One string property read into a buffer of 512 units; found only when the
// read succeeds and the property is a string.
std::optional<std::string> cmString(const PropertyReader& read);
// 0 for names beginning with "REZ", 1 for no name, 2 for any other.
int productRank(const std::string& product);
// Open's work over a backend and a picker.
base::Result<std::shared_ptr<Transport>> openWith(HidBackend& backend, const picker& p);

// Runs requests with a firm time limit. A request that outlives its limit
// and the grace after cancelling is held: the link refuses new ones while
// the system still has it, since its buffer may still be written.
struct boundedIO {
  base::Duration limit = std::chrono::seconds(2);
  base::Duration grace = std::chrono::seconds(1);
  std::shared_ptr<asyncOp> held;

  // start hands one request to the system; the result is its outcome, with
  // a cancelled or overdue request as ErrTimeout.
  base::Error run(const std::function<base::Result<std::shared_ptr<asyncOp>>()>& start);
  // Collects a finished held request, or keeps a running one alive for the
  // rest of the process.
  void abandon();
};

// Requests given up on at close and still running; they stay alive for the
// life of the process.
size_t abandonedRequests();

// The HID link: one indexed-string request per query.
class hidTransport final : public Transport {
 public:
  explicit hidTransport(std::unique_ptr<HidDevice> device);
  ~hidTransport() override;

  base::Result<std::string> Query(uint8_t index, int64_t length) override;
  base::Error Close() override;

  boundedIO io;

 private:
  std::unique_ptr<HidDevice> device_;  // null once closed
};

// Opens path: ErrBusy when another program holds it, "transport: open UPS:
// %w" for other failures.
base::Result<std::unique_ptr<Transport>> openHID(HidBackend& backend, const std::string& path);

// UTF-16 units up to the first zero unit as UTF-8; an unpaired surrogate
// becomes U+FFFD.
std::string decodeUTF16(std::span<const char16_t> units);

}  // namespace orvane::transport
