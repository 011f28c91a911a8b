// A Transport that keeps a gap between two requests to the device and
// touches the USB stamp when it closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/base/mutex.h"
#include "internal/base/time.h"
#include "internal/transport/transport.h"

namespace orvane::transport {

class Paced final : public Transport {
 public:
  using NowFunc = std::function<base::Time()>;
  using SleepFunc = std::function<void(base::Duration)>;

  // Empty functions take the wall clock, a real sleep and no release.
  explicit Paced(std::unique_ptr<Transport> inner, NowFunc now = {}, SleepFunc sleep = {},
                 std::function<void()> release = {});

  // Waits out the rest of Gap since the previous request ended, then passes
  // the request on; the inner result is returned unchanged.
  base::Result<std::string> Query(uint8_t index, int64_t length) override;
  // Calls release, then closes the inner link.
  base::Error Close() override;

  // The time the previous request ended; the zero time lets the next one go
  // at once.
  void SetLast(base::Time t);

  base::Duration Gap = std::chrono::milliseconds(1100);  // set before first use

 private:
  base::Mutex mu_;  // held for a whole request or close
  std::unique_ptr<Transport> t_ GUARDED_BY(mu_);
  base::Time last_ GUARDED_BY(mu_);
  NowFunc now_ GUARDED_BY(mu_);
  SleepFunc sleep_ GUARDED_BY(mu_);
  std::function<void()> release_ GUARDED_BY(mu_);
};

}  // namespace orvane::transport
