// A fake HID system for the link's tests: scripted requests that end at
// once, after some waits, on cancel or never, and devices that open, fail or
// are busy.
#pragma once

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/transport/hid_backend.h"

namespace orvane::transport::fake {

enum class Ends { AtOnce, AfterWaits, OnCancel, Never };

// How the fake system handles one request.
struct Script {
  Ends ends = Ends::AtOnce;
  std::u16string answer = {};
  base::Error err = {};       // the outcome's error
  base::Error startErr = {};  // the start fails and nothing runs
  int waits = 1;              // AfterWaits: the wait call at which it finishes
};

// One request as the fake system keeps it; it outlives the request object.
struct Op {
  Script script;
  uint32_t index = 0;
  std::span<std::byte> out;
  bool finished = false;
  bool cancelled = false;
  bool collected = false;
  bool destroyed = false;
  std::vector<std::chrono::milliseconds> waited;

  // The system writes the answer into the caller's buffer, as a driver does
  // when the request completes, whenever that is.
  void finish() {
    size_t n = std::min(script.answer.size() * sizeof(char16_t), out.size());
    std::memcpy(out.data(), script.answer.data(), n);
    finished = true;
  }
};

class request final : public asyncOp {
 public:
  explicit request(std::shared_ptr<Op> op) : op_(std::move(op)) {}
  ~request() override { op_->destroyed = true; }
  void cancel() override {
    op_->cancelled = true;
    if (op_->script.ends == Ends::OnCancel && !op_->finished) op_->finish();
  }
  base::Error outcome() override {
    op_->collected = true;
    return op_->script.err;
  }
  bool wait(std::chrono::milliseconds d) override {
    op_->waited.push_back(d);
    if (!op_->finished && op_->script.ends == Ends::AfterWaits &&
        static_cast<int>(op_->waited.size()) >= op_->script.waits) {
      op_->finish();
    }
    return op_->finished;
  }

 private:
  std::shared_ptr<Op> op_;
};

// What one device saw and will do.
struct Device {
  std::deque<Script> scripts;  // one per request; an empty answer once they run out
  std::vector<std::shared_ptr<Op>> ops;
  std::function<void()> onStart;
  int closes = 0;
  base::Error closeErr;
};

class device final : public HidDevice {
 public:
  explicit device(std::shared_ptr<Device> d) : d_(std::move(d)) {}
  base::Result<std::unique_ptr<asyncOp>> start(uint32_t index, std::span<std::byte> out) override {
    Script s;
    if (!d_->scripts.empty()) {
      s = d_->scripts.front();
      d_->scripts.pop_front();
    }
    if (d_->onStart) d_->onStart();
    if (s.startErr) return base::Fail(s.startErr);
    auto op = std::make_shared<Op>();
    op->script = s;
    op->index = index;
    op->out = out;
    d_->ops.push_back(op);
    if (s.ends == Ends::AtOnce) op->finish();
    return std::make_unique<request>(op);
  }
  base::Error close() override {
    ++d_->closes;
    return d_->closeErr;
  }

 private:
  std::shared_ptr<Device> d_;
};

struct Entry {
  base::Error openErr;
  std::shared_ptr<Device> dev = std::make_shared<Device>();
  std::vector<PropertyReader> nodes;
};

class Backend final : public HidBackend {
 public:
  base::Result<std::vector<std::string>> list = std::vector<std::string>{};
  std::map<std::string, Entry> entries;
  std::vector<std::string> opened;
  std::vector<std::string> described;

  base::Result<std::vector<std::string>> paths() override { return list; }
  std::vector<PropertyReader> descriptions(const std::string& path) override {
    described.push_back(path);
    return entries[path].nodes;
  }
  base::Result<std::unique_ptr<HidDevice>> open(const std::string& path) override {
    opened.push_back(path);
    Entry& e = entries[path];
    if (e.openErr) return base::Fail(e.openErr);
    return std::make_unique<device>(e.dev);
  }
};

// A property reader that answers text as a string property.
inline PropertyReader stringNode(std::u16string text, uint32_t type = kStringProperty, bool ok = true) {
  return [text, type, ok](std::span<char16_t> buf, uint32_t& t) {
    if (!ok) return false;
    t = type;
    size_t n = std::min(text.size(), buf.size());
    std::copy_n(text.begin(), n, buf.begin());
    if (n < buf.size()) buf[n] = u'\0';
    return true;
  };
}

// Time that moves only by the sleeps asked for (and by hand).
struct Clock {
  base::Time t = base::Time::FromUnix(1700000000);
  std::vector<base::Duration> sleeps;
  base::Time now() const { return t; }
  void sleep(base::Duration d) {
    sleeps.push_back(d);
    t = t.Add(d);
  }
};

}  // namespace orvane::transport::fake
