#include "internal/transport/overlapped.h"

#include <cstring>
#include <deque>
#include <set>

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/transport/hid.h"

namespace orvane::transport {
namespace {

// How the fake system handles one request.
struct Plan {
  uint32_t issued = kIoPending;  // what the issue call returns
  std::u16string answer = {};    // written when the request completes
  int finishAtWait = 1;          // completes at this wait call; 0: not by waiting
  bool finishOnCancel = false;
  uint32_t result = 0;  // the completed request's result
};

// A fake of the system calls: scripted requests, and a record of what was
// asked of the device handle after it was closed.
class fakeIO final : public overlappedIO {
 public:
  struct rec : slot {
    Plan plan;
    std::span<std::byte> out;
    int waits = 0;
    bool done = false;
    void complete() {
      size_t n = std::min(plan.answer.size() * sizeof(char16_t), out.size());
      std::memcpy(out.data(), plan.answer.data(), n);
      done = true;
    }
  };

  std::deque<Plan> plans;
  std::vector<rec*> issued;  // alive only while their requests are
  std::vector<uint32_t> indexes;
  std::vector<size_t> sizes;
  std::set<slot*> events;  // records whose event is open
  std::vector<std::string> misuse;
  int cancels = 0;
  int closes = 0;
  bool closed = false;

  base::Result<std::unique_ptr<slot>> prepare() override {
    auto r = std::make_unique<rec>();
    events.insert(r.get());
    return std::unique_ptr<slot>(std::move(r));
  }
  uint32_t issue(slot& s, std::span<std::byte> out) override {
    handle("issue");
    auto& r = static_cast<rec&>(s);
    if (!plans.empty()) {
      r.plan = plans.front();
      plans.pop_front();
    }
    r.out = out;
    issued.push_back(&r);
    indexes.push_back(r.index);
    sizes.push_back(out.size());
    if (r.plan.issued == 0) r.complete();
    if (r.plan.issued != 0 && r.plan.issued != kIoPending) r.done = true;  // refused: nothing runs
    return r.plan.issued;
  }
  bool wait(slot& s, std::chrono::milliseconds) override {
    auto& r = static_cast<rec&>(s);
    if (!events.contains(&s)) misuse.push_back("wait on a closed event");
    ++r.waits;
    if (!r.done && r.plan.finishAtWait > 0 && r.waits >= r.plan.finishAtWait) r.complete();
    return r.done;
  }
  void cancel(slot& s) override {
    handle("cancel");
    ++cancels;
    auto& r = static_cast<rec&>(s);
    if (r.plan.finishOnCancel && !r.done) r.complete();
  }
  uint32_t result(slot& s, bool open) override {
    if (open) handle("result");
    if (open == closed) misuse.push_back("result told the wrong handle state");
    auto& r = static_cast<rec&>(s);
    if (!r.done) misuse.push_back("result of a running request");
    return r.plan.result;
  }
  void release(slot& s) override {
    if (!static_cast<rec&>(s).done) misuse.push_back("event closed while the request runs");
    if (events.erase(&s) == 0) misuse.push_back("event closed twice");
  }
  uint32_t close() override {
    handle("close");
    ++closes;
    closed = true;
    return 0;
  }
  base::Error error(const std::string& call, uint32_t code) override {
    return base::Error::New(base::Format("%s: error %d", call, code));
  }

 private:
  void handle(const char* call) {
    if (closed) misuse.push_back(std::string(call) + " on the closed handle");
  }
};

struct Link {
  std::shared_ptr<fakeIO> io = std::make_shared<fakeIO>();
  hidTransport t{overlappedDevice(io)};
  explicit Link(std::vector<Plan> plans) {
    for (Plan& p : plans) io->plans.push_back(p);
  }
};

TEST(OverlappedHid, RequestsThatEnd) {
  constexpr uint32_t kDeviceNotConnected = 1167;
  struct Case {
    const char* name;
    Plan plan;
    std::string reply;  // when it succeeds
    base::Error is;     // when it fails
    std::string text;
    int cancels = 0;
  };
  const std::vector<Case> cases = {
      {"at once, shorter than asked", {.issued = 0, .answer = u"(230.0 1"}, "(230.0 1", {}, ""},
      {"pending, then ends", {.answer = u"#220.0 2"}, "#220.0 2", {}, ""},
      {"ends in the grace after the cancel", {.answer = u"ok", .finishAtWait = 2}, "ok", {}, "", 1},
      {"device removed mid-request",
       {.result = kDeviceNotConnected},
       "",
       {},
       "transport: string descriptor 0x03: DeviceIoControl: error 1167"},
      {"device already gone",
       {.issued = kDeviceNotConnected},
       "",
       {},
       "transport: string descriptor 0x03: DeviceIoControl: error 1167"},
      {"answer does not fit",
       {.result = kInvalidUserBuffer},
       "",
       ErrShort,
       "string descriptor 0x03: transport: the request was sent, but the answer did not fit its length"},
      {"refused at once for its size",
       {.issued = kInvalidUserBuffer},
       "",
       ErrShort,
       "string descriptor 0x03: transport: the request was sent, but the answer did not fit its length"},
      {"time-out: cancelled and ended",
       {.finishAtWait = 0, .finishOnCancel = true, .result = kOperationAborted},
       "",
       ErrTimeout,
       "string descriptor 0x03: transport: the UPS did not answer in time; the request was called off",
       1},
  };
  for (const Case& c : cases) {
    Link l({c.plan});
    auto reply = l.t.Query(3, 102);
    if (c.text.empty()) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().Text();
      EXPECT_EQ(*reply, c.reply) << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().Text(), c.text) << c.name;
      if (c.is) {
        EXPECT_TRUE(base::Is(reply.error(), c.is)) << c.name;
      } else {
        EXPECT_FALSE(base::Is(reply.error(), ErrTimeout)) << c.name;  // a real failure, not a time-out
      }
    }
    EXPECT_EQ(l.io->cancels, c.cancels) << c.name;
    ASSERT_EQ(l.io->issued.size(), 1u) << c.name;
    EXPECT_EQ(l.io->indexes[0], 3u) << c.name;
    EXPECT_EQ(l.io->sizes[0], 100u) << c.name;
    EXPECT_TRUE(l.io->events.empty()) << c.name << ": an event was left open";
    // Nothing is held: the next request goes out.
    ASSERT_TRUE(l.t.Query(3, 102)) << c.name;
    EXPECT_FALSE(l.t.Close()) << c.name;
    EXPECT_EQ(l.io->closes, 1) << c.name;
    EXPECT_EQ(l.io->misuse, std::vector<std::string>{}) << c.name;
  }
}

// A request the system keeps past its time and grace holds the link; the
// record stays alive, and once the handle is closed only the record is read.
TEST(OverlappedHid, HungRequestOutlivesItsHandle) {
  for (bool endsBeforeClose : {true, false}) {
    SCOPED_TRACE(endsBeforeClose ? "ends after the close" : "still running at exit");
    const size_t abandonedBefore = abandonedRequests();
    Link l({{.finishAtWait = 0, .result = kOperationAborted}});
    auto reply = l.t.Query(3, 102);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(base::Is(reply.error(), ErrTimeout));
    EXPECT_EQ(l.io->cancels, 1);
    // Held: answered at once, nothing sent.
    reply = l.t.Query(3, 102);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(base::Is(reply.error(), ErrTimeout));
    EXPECT_EQ(l.io->issued.size(), 1u);
    EXPECT_EQ(l.io->events.size(), 1u);

    fakeIO::rec* hung = l.io->issued[0];
    if (endsBeforeClose) {
      // The system ends it as the handle closes: collected, event closed.
      l.io->closed = true;
      hung->complete();
      l.io->closed = false;
    }
    EXPECT_FALSE(l.t.Close());
    if (endsBeforeClose) {
      EXPECT_TRUE(l.io->events.empty());
      EXPECT_EQ(abandonedRequests(), abandonedBefore);
    } else {
      EXPECT_EQ(l.io->events.size(), 1u);
      EXPECT_EQ(abandonedRequests(), abandonedBefore + 1);
      // The system may still write the answer buffer: it is still there.
      hung->plan.answer = u"late";
      hung->complete();
    }
    EXPECT_EQ(l.io->misuse, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvane::transport
