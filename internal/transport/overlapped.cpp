/*
 * Runs overlapped device requests over a small call layer, with each request kept as an object of
 * its own. Starting one prepares a record and issues it; the caller then waits, may cancel, and
 * asks for the outcome, which also closes the record's event. The device and its requests share
 * one state block, so a request can still be collected after the device is closed.
 */
#include "internal/transport/overlapped.h"

#include "internal/base/mutex.h"

namespace orvane::transport {

namespace {

struct deviceState {
  std::shared_ptr<overlappedIO> io;
  base::Mutex mu;
  bool open GUARDED_BY(mu) = true;  // the handle may be used
};

base::Error requestError(overlappedIO& io, uint32_t code) {
  if (code == kInvalidUserBuffer) {
    // The system's text is kept and the sentinel attached, so callers can match this case without
    // parsing.
    return base::Error::Wrap(io.error("DeviceIoControl", code).Text(), {ErrInvalidUserBuffer});
  }
  if (code == kOperationAborted) return ErrOperationAborted;
  return io.error("DeviceIoControl", code);
}

class request final : public asyncOp {
 public:
  request(std::shared_ptr<deviceState> dev, std::unique_ptr<overlappedIO::slot> s, bool finished)
      : dev_(std::move(dev)), slot_(std::move(s)), finished_(finished) {}

  ~request() override {
    // outcome has already closed the event, and a second release would close it twice.
    if (released_) return;
    if (finished_ || dev_->io->wait(*slot_, std::chrono::milliseconds(0))) {
      dev_->io->release(*slot_);
    } else {
      // The system may still write the record: it stays for good.
      (void)slot_.release();
    }
  }

  void cancel() override {
    base::MutexLock lock(dev_->mu);
    // A closed handle cancels its requests itself, and its value may already
    // name another object.
    if (dev_->open && !released_) dev_->io->cancel(*slot_);
  }

  bool wait(std::chrono::milliseconds d) override {
    // A released record's event is closed and must not be waited on.
    if (!finished_ && !released_) finished_ = dev_->io->wait(*slot_, d);
    return finished_ || released_;
  }

  base::Error outcome() override {
    if (released_) return result_;
    if (!wait(std::chrono::milliseconds(0))) return base::Error::New("DeviceIoControl: the request is still running");
    uint32_t code;
    {
      // Held across the collection, so the handle cannot be closed between reading open and using
      // it.
      base::MutexLock lock(dev_->mu);
      code = dev_->io->result(*slot_, dev_->open);
    }
    dev_->io->release(*slot_);
    released_ = true;
    if (code != 0) result_ = requestError(*dev_->io, code);
    return result_;
  }

 private:
  std::shared_ptr<deviceState> dev_;
  std::unique_ptr<overlappedIO::slot> slot_;
  bool finished_;
  bool released_ = false;
  base::Error result_;
};

class device final : public HidDevice {
 public:
  explicit device(std::shared_ptr<overlappedIO> io) : dev_(std::make_shared<deviceState>()) {
    dev_->io = std::move(io);
  }
  ~device() override { (void)close(); }

  base::Result<std::unique_ptr<asyncOp>> start(uint32_t index, std::span<std::byte> out) override {
    {
      base::MutexLock lock(dev_->mu);
      if (!dev_->open) return base::Fail(base::Error::New("DeviceIoControl: the device is closed"));
    }
    base::Result<std::unique_ptr<overlappedIO::slot>> s = dev_->io->prepare();
    if (!s) return base::Fail(s.error());
    (*s)->index = index;
    uint32_t code;
    {
      base::MutexLock lock(dev_->mu);
      code = dev_->io->issue(**s, out);
    }
    if (code != 0 && code != kIoPending) {
      // A refused request never started, so nothing will write its record and the event can go at
      // once.
      dev_->io->release(**s);
      return base::Fail(requestError(*dev_->io, code));
    }
    return std::make_unique<request>(dev_, std::move(*s), code == 0);
  }

  base::Error close() override {
    uint32_t code;
    {
      base::MutexLock lock(dev_->mu);
      if (!dev_->open) return {};
      // Cleared even if the close then fails, so a second close, such as the destructor's, returns
      // no error and leaves the handle alone.
      dev_->open = false;
      code = dev_->io->close();
    }
    if (code != 0) return dev_->io->error("CloseHandle", code);
    return {};
  }

 private:
  std::shared_ptr<deviceState> dev_;
};

}  // namespace

std::unique_ptr<HidDevice> overlappedDevice(std::shared_ptr<overlappedIO> io) {
  return std::make_unique<device>(std::move(io));
}

}  // namespace orvane::transport
