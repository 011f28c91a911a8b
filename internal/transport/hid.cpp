/*
 * Sends indexed-string requests to a HID device under a time limit and turns the answers into
 * UTF-8. Query makes a request that owns its answer buffer, boundedIO::run starts it, waits and
 * cancels if needed, and decodeUTF16 reads the buffer after a good outcome. A request that
 * outlasts its cancel stays in held, and new queries are refused until it ends. Close hands one
 * still running to a process-wide list, so its buffer outlives the link.
 */
#include <utility>

#include "internal/base/format.h"
#include "internal/base/mutex.h"
#include "internal/base/utf8.h"
#include "internal/transport/hid.h"

namespace orvane::transport {

const base::Error ErrSharingViolation = base::Error::New("the device is held exclusively by another program");
const base::Error ErrInvalidUserBuffer = base::Error::New("the answer did not fit the request's buffer");
const base::Error ErrOperationAborted = base::Error::New("the request was cancelled");

namespace {

// Rounds toward zero: a limit under one millisecond becomes 0, which only looks and does not wait.
std::chrono::milliseconds wholeMillis(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

struct abandonedList {
  base::Mutex mu;
  std::vector<std::shared_ptr<asyncOp>> ops GUARDED_BY(mu);  // only appended to
};

abandonedList& abandoned() {
  // Never destroyed: the system may write into these requests at any time
  // until the process ends.
  static abandonedList* list = new abandonedList;
  return *list;
}

// One indexed-string request with the answer buffer the system writes.
struct hidRequest final : asyncOp {
  std::vector<char16_t> buf;
  std::unique_ptr<asyncOp> op;  // declared after buf: goes first

  // op is set before Query's start function returns the request, so run can call these without a
  // null check.
  void cancel() override { op->cancel(); }
  base::Error outcome() override { return op->outcome(); }
  bool wait(std::chrono::milliseconds d) override { return op->wait(d); }
};

}  // namespace

size_t abandonedRequests() {
  abandonedList& list = abandoned();
  base::MutexLock lock(list.mu);
  return list.ops.size();
}

// Takes at most limit plus grace in waiting, 3 s by default. held has no lock, so calls on one
// link must not overlap.
base::Error boundedIO::run(const std::function<base::Result<std::shared_ptr<asyncOp>>()>& start) {
  if (held) {
    if (!held->wait(std::chrono::milliseconds(0))) return ErrTimeout;
    (void)held->outcome();
    // The late answer is dropped: it belongs to a query that has already returned ErrTimeout.
    held.reset();
  }
  base::Result<std::shared_ptr<asyncOp>> started = start();
  if (!started) return started.error();
  std::shared_ptr<asyncOp> op = std::move(*started);
  if (!op->wait(wholeMillis(limit))) {
    op->cancel();
    if (!op->wait(wholeMillis(grace))) {
      // Keeping the shared pointer keeps the buffer alive while the system may still write to it.
      held = std::move(op);
      return ErrTimeout;
    }
  }
  base::Error err = op->outcome();
  // Only a request that really ended as cancelled counts as a timeout; one that completed just
  // before the cancel still delivers its answer.
  if (base::Is(err, ErrOperationAborted)) return ErrTimeout;
  return err;
}

void boundedIO::abandon() {
  if (!held) return;
  if (held->wait(std::chrono::milliseconds(0))) {
    (void)held->outcome();
  } else {
    abandonedList& list = abandoned();
    base::MutexLock lock(list.mu);
    // The list takes its own reference before held is reset, so the request is not destroyed in
    // between.
    list.ops.push_back(held);
  }
  held.reset();
}

hidTransport::hidTransport(std::unique_ptr<HidDevice> device) : device_(std::move(device)) {}

hidTransport::~hidTransport() { (void)Close(); }

base::Result<std::string> hidTransport::Query(uint8_t index, int64_t length) {
  if (!device_) return base::Fail(base::Error::New("transport: the UPS link is closed"));
  if (length < kMinLength || length > kMaxLength) {
    return base::Fail(base::Errorf("transport: wLength %d out of range", length));
  }
  auto req = std::make_shared<hidRequest>();
  // The answer goes in without the descriptor's 2-byte header; the buffer
  // keeps at least one zero unit beyond it, so a full answer still ends.
  req->buf.assign(static_cast<size_t>((length - 2) / 2 + 2), u'\0');
  // For length 5 the buffer has 3 units (6 bytes) and the system gets 3 bytes, so the last unit
  // stays zero.
  std::span<std::byte> out = std::as_writable_bytes(std::span(req->buf)).first(static_cast<size_t>(length - 2));
  base::Error err = io.run([&]() -> base::Result<std::shared_ptr<asyncOp>> {
    base::Result<std::unique_ptr<asyncOp>> op = device_->start(index, out);
    if (!op) return base::Fail(op.error());
    // Ties the running operation to its buffer: whoever holds req keeps both.
    req->op = std::move(*op);
    return req;
  });
  if (err) {
    // These two errors already begin with "transport:", so only the last case adds that prefix.
    if (base::Is(err, ErrInvalidUserBuffer))
      return base::Fail(base::Errorf("string descriptor %#02x: %w", index, ErrShort));
    if (base::Is(err, ErrTimeout)) return base::Fail(base::Errorf("string descriptor %#02x: %w", index, ErrTimeout));
    return base::Fail(base::Errorf("transport: string descriptor %#02x: %w", index, err));
  }
  return decodeUTF16(req->buf);
}

base::Error hidTransport::Close() {
  if (!device_) return {};
  base::Error err = device_->close();
  device_.reset();
  // Comes after the device is closed, since closing does not finish a running request; abandon
  // then sees whether it has ended.
  io.abandon();
  return err;
}

base::Result<std::unique_ptr<Transport>> openHID(HidBackend& backend, const std::string& path) {
  base::Result<std::unique_ptr<HidDevice>> device = backend.open(path);
  if (!device) {
    if (base::Is(device.error(), ErrSharingViolation)) return base::Fail(ErrBusy);
    return base::Fail(base::Errorf("transport: open UPS: %w", device.error()));
  }
  return std::make_unique<hidTransport>(std::move(*device));
}

std::string decodeUTF16(std::span<const char16_t> units) {
  std::string s;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    char32_t u = units[i];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra ++i skips the second
    // half.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      base::AppendRune(s, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      base::AppendRune(s, 0xFFFD);
    } else {
      base::AppendRune(s, u);
    }
  }
  return s;
}

}  // namespace orvane::transport
