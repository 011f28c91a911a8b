/*
 * Tests the choice of a UPS among HID devices and the request handling of a single link, on fakes
 * except for the last test. Rig builds a picker over a fake backend and clock, so the tests of
 * Open see which paths were opened, how often the stamp was touched and how long the code slept.
 * Link puts a hidTransport straight on a fake device, with no pacing between requests. A started
 * request leaves an entry in the device's ops, which tells whether it was cancelled, collected or
 * destroyed.
 */
#include "internal/transport/usb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/transport/hid.h"
#include "internal/transport/hid_fake_test.h"

namespace orvane::transport {
namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;

// Eight fields between "(" and a carriage return, a form that ParseStatus accepts. It refuses
// kGarbage, so a probe answered with that counts as failed.
const std::u16string kGoodStatus = u"(230.0 230.0 229.0 025 50.0 2.25 30.0 00001001\r";
const std::u16string kGarbage = u"#NAK";

// A picker over the fake backend and clock, counting settles and touches.
struct Rig {
  fake::Backend backend;
  fake::Clock clock;
  int settles = 0;
  int touches = 0;
  base::Duration settleTakes{};

  // The functions hold a pointer to this Rig, so a picker, or a link still using its clock, must
  // not outlive it. The tests declare the Rig before the link, so it is destroyed after it.
  picker make() {
    picker p;
    p.open = [this](const std::string& path) { return openHID(backend, path); };
    p.settle = [this] {
      ++settles;
      clock.t = clock.t.Add(settleTakes);
    };
    p.touch = [this] { ++touches; };
    p.now = [this] { return clock.now(); };
    p.sleep = [this](base::Duration d) { clock.sleep(d); };
    return p;
  }
  // A matching device whose requests follow scripts.
  fake::Entry& ups(const std::string& path, std::vector<fake::Script> scripts = {}, std::u16string product = u"") {
    backend.list->push_back(path);
    // Tests keep the returned references while adding more devices, so entries must not move its
    // elements when it grows.
    fake::Entry& e = backend.entries[path];
    for (auto& s : scripts) e.dev->scripts.push_back(s);
    if (!product.empty()) e.nodes = {fake::stringNode(product)};
    return e;
  }
  base::Result<std::shared_ptr<Transport>> open() { return openWith(backend, make()); }
};

fake::Script answer(std::u16string text) { return {.answer = std::move(text)}; }

TEST(ProductRank, OrdersMakerNamesFirstThenUnknown) {
  struct Case {
    std::string product;
    int rank;
  };
  // The prefix is compared after spaces are trimmed and letters raised, so "  rez 1000va" ranks 0,
  // while "XREZ" and the too short "RE" rank 2.
  for (const Case& c : std::vector<Case>{{"REZ-650", 0},
                                         {"  rez 1000va\t", 0},
                                         {"Rez", 0},
                                         {"", 1},
                                         {" \t\r\n", 1},
                                         {"RE", 2},
                                         {"USB UPS", 2},
                                         {"XREZ", 2}}) {
    EXPECT_EQ(productRank(c.product), c.rank) << "[" << c.product << "]";
  }
}

TEST(CmString, FoundOnlyForStringProperties) {
  struct Case {
    const char* name;
    PropertyReader read;
    std::optional<std::string> want;
  };
  std::u16string long_text(600, u'A');
  // The explicit 8 takes in the zero and "junk" behind it; without a length the string would end
  // at "UPS" before the code under test saw it. The 600 letters overrun the 512-unit buffer, so
  // 512 come back.
  std::vector<Case> cases = {
      {"string", fake::stringNode(u"REZ-650"), "REZ-650"},
      {"cut at the first zero", fake::stringNode(std::u16string(u"UPS\0junk", 8)), "UPS"},
      {"non-ASCII", fake::stringNode(u"Bộ lưu điện"), "Bộ lưu điện"},
      {"fills the buffer", fake::stringNode(long_text), std::string(512, 'A')},
      {"not a string type", fake::stringNode(u"REZ", 7), std::nullopt},
      {"call fails", fake::stringNode(u"REZ", kStringProperty, false), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cmString(c.read), c.want) << c.name;
}

TEST(BusProduct, OwnNodeThenParentOnly) {
  struct Case {
    const char* name;
    std::vector<PropertyReader> nodes;
    std::string want;
  };
  // A blank, failed or wrongly typed node passes the search on, but only as far as the second one:
  // "G" in the third node is not reached and the result is empty.
  std::vector<Case> cases = {
      {"own node", {fake::stringNode(u"REZ-650"), fake::stringNode(u"parent")}, "REZ-650"},
      {"empty own node, parent", {fake::stringNode(u""), fake::stringNode(u"USB UPS")}, "USB UPS"},
      {"failing own node, parent", {fake::stringNode(u"x", kStringProperty, false), fake::stringNode(u"P")}, "P"},
      {"third node not looked at", {fake::stringNode(u""), fake::stringNode(u"", 7), fake::stringNode(u"G")}, ""},
      {"node not found", {}, ""},
  };
  for (Case& c : cases) {
    fake::Backend b;
    b.entries["p"].nodes = c.nodes;
    EXPECT_EQ(busProduct(b, "p"), c.want) << c.name;
  }
}

TEST(Open, NoMatchingDevice) {
  const base::Error listing = base::Error::New("CM_Get_Device_Interface_List_Size: CONFIGRET 0x3");
  struct Case {
    const char* name;
    base::Result<std::vector<std::string>> list;
    base::Error want;
  };
  // The second list has one path that shares the vendor but not the product, and an empty one,
  // which hidPaths drops. Nothing matches, so nothing may be opened. A listing error comes back as
  // it is.
  std::vector<Case> cases = {
      {"no HID devices", std::vector<std::string>{}, ErrNotFound},
      {"other devices", std::vector<std::string>{"hid#vid_046d&pid_c52b#1", "hid#vid_0001&pid_0001#2", ""},
       ErrNotFound},
      {"listing fails", base::Fail(listing), listing},
  };
  for (Case& c : cases) {
    Rig rig;
    rig.backend.list = c.list;
    auto t = rig.open();
    ASSERT_FALSE(t) << c.name;
    EXPECT_TRUE(t.error().SameAs(c.want)) << c.name << ": " << t.error().Text();
    EXPECT_TRUE(rig.backend.opened.empty()) << c.name;
  }
}

TEST(Open, OneCandidateIsUsedWithoutProbe) {
  Rig rig;
  rig.backend.list->push_back("hid#vid_046d&pid_c52b#1");
  // The capitals in the path check that matching ignores case; "Other" and "#ok" check that a lone
  // device is taken whatever its name or answer.
  rig.ups(R"(\\?\HID#VID_0001&PID_0000#7&1f2e&0&0000#{4d1e55b2})", {answer(u"#ok")}, u"Other");
  auto t = rig.open();
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_TRUE(rig.backend.described.empty());  // one candidate: no product lookup
  EXPECT_EQ(rig.settles, 1);
  auto& dev = *rig.backend.entries.begin()->second.dev;
  EXPECT_TRUE(dev.ops.empty());  // nothing sent before the caller asks

  auto reply = (*t)->Query(3, 102);
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(*reply, "#ok");
  EXPECT_TRUE(rig.clock.sleeps.empty());  // the first request is not delayed
  // An empty error has the text "<nil>", so this means that closing succeeded.
  EXPECT_EQ((*t)->Close().Text(), "<nil>");
  EXPECT_EQ(dev.closes, 1);
  EXPECT_EQ(rig.touches, 1);
}

TEST(Open, OpeningErrors) {
  const base::Error denied = base::Error::New("access denied");
  const base::Error gone = base::Error::New("no such device");
  const base::Error sharing = base::Errorf("claim: %w", ErrSharingViolation);
  struct Case {
    const char* name;
    std::vector<base::Error> errs;  // one per candidate
    base::Error want;
    std::string text;
  };
  // A sharing violation surfaces as ErrBusy with its own text; other errors are wrapped in
  // "transport: open UPS:". With two failures busy wins in either order, and otherwise the first
  // error stays, here denied over gone.
  std::vector<Case> cases = {
      {"one busy", {sharing}, ErrBusy, ErrBusy.Text()},
      {"one fails", {denied}, denied, "transport: open UPS: access denied"},
      {"other then busy", {denied, sharing}, ErrBusy, ErrBusy.Text()},
      {"busy then other", {sharing, denied}, ErrBusy, ErrBusy.Text()},
      {"two others", {denied, gone}, denied, "transport: open UPS: access denied"},
  };
  for (Case& c : cases) {
    Rig rig;
    for (size_t i = 0; i < c.errs.size(); ++i) {
      rig.ups("hid#vid_0001&pid_0000#" + std::to_string(i)).openErr = c.errs[i];
    }
    auto t = rig.open();
    ASSERT_FALSE(t) << c.name;
    EXPECT_TRUE(base::Is(t.error(), c.want)) << c.name << ": " << t.error().Text();
    EXPECT_EQ(t.error().Text(), c.text) << c.name;
    EXPECT_EQ(rig.backend.opened.size(), c.errs.size()) << c.name;
  }
}

TEST(Open, RankedCandidatesAllFailingTheProbe) {
  Rig rig;
  rig.settleTakes = milliseconds(500);
  // Listed in reverse of their rank: "USB UPS" is 2, the unnamed one 1 and " rez-650 " 0, so they
  // must be opened as c, b, a.
  fake::Entry& other = rig.ups("hid#vid_0001&pid_0000#a", {answer(kGarbage)}, u"USB UPS");
  fake::Entry& unnamed = rig.ups("hid#vid_0001&pid_0000#b", {answer(kGarbage)});
  // The probe uses up the first script; the second answers the request made after Open.
  fake::Entry& rez = rig.ups("hid#vid_0001&pid_0000#c", {answer(kGarbage), answer(u"next")}, u" rez-650 ");
  auto t = rig.open();
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_THAT(rig.backend.opened,
              ElementsAre("hid#vid_0001&pid_0000#c", "hid#vid_0001&pid_0000#b", "hid#vid_0001&pid_0000#a"));
  EXPECT_EQ(rig.settles, 3);
  // Each device was probed once with a status request.
  for (fake::Entry* e : {&rez, &unnamed, &other}) {
    ASSERT_EQ(e->dev->ops.size(), 1u);
    EXPECT_EQ(e->dev->ops[0]->index, 3u);
    EXPECT_EQ(e->dev->ops[0]->out.size(), 100u);
  }
  // The first one opened is kept; the others are closed and touch the stamp.
  EXPECT_EQ(rez.dev->closes, 0);
  EXPECT_EQ(unnamed.dev->closes, 1);
  EXPECT_EQ(other.dev->closes, 1);
  EXPECT_EQ(rig.touches, 2);
  // Probes 1.5 s apart: the settle took 0.5 s of it.
  EXPECT_THAT(rig.clock.sleeps, ElementsAre(milliseconds(1000), milliseconds(1000)));

  // The kept link spaces its next request from the end of the last probe.
  rig.clock.sleeps.clear();
  auto reply = (*t)->Query(3, 102);
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(*reply, "next");
  // Nothing has moved the clock since the last probe, which went to another device, so the full
  // 1.1 s gap is due. Counted from the kept link's own, earlier probe, the sleep would be shorter
  // or missing.
  EXPECT_THAT(rig.clock.sleeps, ElementsAre(milliseconds(1100)));
}

TEST(Open, FirstGoodProbeWins) {
  Rig rig;
  // All three lack a product name, so they share rank 1 and the stable sort keeps the listing
  // order.
  fake::Entry& broken = rig.ups("hid#vid_0001&pid_0000#1", {answer(kGarbage)});
  fake::Entry& good = rig.ups("hid#vid_0001&pid_0000#2", {answer(kGoodStatus)});
  fake::Entry& spare = rig.ups("hid#vid_0001&pid_0000#3", {answer(kGoodStatus)});
  auto t = rig.open();
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(rig.backend.opened.size(), 2u);  // the third is never opened
  EXPECT_EQ(broken.dev->closes, 1);          // the fallback goes once a probe reads
  EXPECT_EQ(good.dev->closes, 0);
  EXPECT_TRUE(spare.dev->ops.empty());
  // Names are looked up for all candidates before the first is opened, so even the unopened third
  // was described.
  EXPECT_EQ(rig.backend.described.size(), 3u);
  (void)(*t)->Close();
  EXPECT_EQ(good.dev->closes, 1);
}

TEST(Open, FailedProbesAreNotErrors) {
  // A probe that times out or fails still leaves the device as the fallback,
  // which wins over an opening error of another candidate.
  Rig rig;
  rig.ups("hid#vid_0001&pid_0000#1").openErr = base::Error::New("access denied");
  fake::Entry& slow = rig.ups("hid#vid_0001&pid_0000#2", {{.ends = fake::Ends::Never}});
  auto t = rig.open();
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(slow.dev->closes, 0);
  auto reply = (*t)->Query(3, 102);  // the hung probe is still held
  ASSERT_FALSE(reply);
  EXPECT_TRUE(base::Is(reply.error(), ErrTimeout));
}

// The link itself.

struct Link {
  std::shared_ptr<fake::Device> dev = std::make_shared<fake::Device>();
  // dev stands before t because t is built from it. Sharing it lets a test read the record after
  // the link is closed or gone.
  hidTransport t{std::make_unique<fake::device>(dev)};
  Link(std::vector<fake::Script> scripts = {}) {
    for (auto& s : scripts) dev->scripts.push_back(s);
  }
};

TEST(HidQuery, RequestLengths) {
  struct Case {
    int64_t length;
    bool ok;
    size_t out;  // bytes handed to the system
  };
  // Lengths from 4 to 4093 are taken; 3 and 4094 are the nearest refused. The buffer is two bytes
  // smaller than the request, the size of a string descriptor's header, so 102 gives 100. Odd
  // lengths stay odd: 103 gives 101.
  for (const Case& c : std::vector<Case>{{3, false, 0},
                                         {4094, false, 0},
                                         {-1, false, 0},
                                         {4, true, 2},
                                         {102, true, 100},
                                         {103, true, 101},
                                         {4093, true, 4091}}) {
    Link l;
    auto reply = l.t.Query(3, c.length);
    if (!c.ok) {
      ASSERT_FALSE(reply) << c.length;
      EXPECT_EQ(reply.error().Text(), "transport: wLength " + std::to_string(c.length) + " out of range");
      EXPECT_TRUE(l.dev->ops.empty()) << c.length;
      continue;
    }
    ASSERT_TRUE(reply) << c.length << ": " << reply.error().Text();
    ASSERT_EQ(l.dev->ops.size(), 1u);
    EXPECT_EQ(l.dev->ops[0]->out.size(), c.out) << c.length;
  }
}

TEST(HidQuery, DecodesTheAnswer) {
  struct Case {
    const char* name;
    int64_t length;
    std::u16string answer;
    std::string want;
  };
  // Length 10 leaves 8 bytes, or four UTF-16 units, so "ABCDEFGH" is cut to "ABCD". Length 6
  // leaves two units and splits the surrogate pair, whose first half becomes U+FFFD. The literal
  // with unpaired surrogates is written in two pieces, or the "B" would be read as one more hex
  // digit of the escape. The explicit 5 keeps the text after the zero.
  std::vector<Case> cases = {
      {"fills the whole length", 10, u"ABCD", "ABCD"},
      {"longer than asked", 10, u"ABCDEFGH", "ABCD"},
      {"zero in the middle", 102, std::u16string(u"AB\0CD", 5), "AB"},
      {"empty", 102, u"", ""},
      {"unpaired surrogates", 102,
       u"A\xD800"
       u"B\xDC00",
       "A\uFFFDB\uFFFD"},
      {"surrogate pair", 102, u"\U0001F50B", "\U0001F50B"},
      {"high surrogate at the end of the length", 6, u"A\xD83D\xDD0B", "A\uFFFD"},
  };
  for (Case& c : cases) {
    Link l({answer(c.answer)});
    auto reply = l.t.Query(12, c.length);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().Text();
    EXPECT_EQ(*reply, c.want) << c.name;
  }
}

TEST(HidQuery, Errors) {
  const base::Error gone = base::Error::New("the device is gone");
  const base::Error noRoom = base::Error::New("no room for the request");
  struct Case {
    const char* name;
    uint8_t index;
    fake::Script script;
    base::Error is;
    std::string text;
  };
  // ErrInvalidUserBuffer turns into ErrShort and ErrOperationAborted into ErrTimeout, while other
  // errors are kept and wrapped, whether the request failed to start or failed later. The index is
  // printed as two hex digits, so 13 reads 0x0d.
  std::vector<Case> cases = {
      {"answer does not fit",
       13,
       {.err = base::Errorf("overflow: %w", ErrInvalidUserBuffer)},
       ErrShort,
       "string descriptor 0x0d: transport: the request was sent, but the answer did not fit its length"},
      {"cancelled",
       3,
       {.ends = fake::Ends::OnCancel, .err = ErrOperationAborted},
       ErrTimeout,
       "string descriptor 0x03: transport: the UPS did not answer in time; the request was called off"},
      {"failed", 0x68, {.err = gone}, gone, "transport: string descriptor 0x68: the device is gone"},
      {"start fails", 3, {.startErr = noRoom}, noRoom, "transport: string descriptor 0x03: no room for the request"},
  };
  for (Case& c : cases) {
    Link l({c.script});
    auto reply = l.t.Query(c.index, 102);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_TRUE(base::Is(reply.error(), c.is)) << c.name;
    EXPECT_EQ(reply.error().Text(), c.text) << c.name;
    // Nothing is left held: the next request goes out.
    ASSERT_TRUE(l.t.Query(3, 102)) << c.name;
  }
}

TEST(HidQuery, SlowAnswers) {
  struct Case {
    const char* name;
    fake::Script script;
    bool ok;
    bool cancelled;
  };
  // waits tells in which wait the request ends. With 1 it ends in the first, of 2 s. With 2 that
  // wait runs out and the request is cancelled, but its answer arrives in the second wait and is
  // still taken as good. A request that ends because of the cancel makes the query fail.
  std::vector<Case> cases = {
      {"within the limit", {.ends = fake::Ends::AfterWaits, .answer = u"(OK", .waits = 1}, true, false},
      {"during the grace", {.ends = fake::Ends::AfterWaits, .answer = u"(OK", .waits = 2}, true, true},
      {"cancelled in time", {.ends = fake::Ends::OnCancel, .err = ErrOperationAborted}, false, true},
  };
  for (Case& c : cases) {
    Link l({c.script});
    auto reply = l.t.Query(3, 102);
    EXPECT_EQ(reply.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*reply, "(OK") << c.name;
    }
    const fake::Op& op = *l.dev->ops.at(0);
    EXPECT_EQ(op.cancelled, c.cancelled) << c.name;
    // Each of these requests has ended by the time Query returns, so none may stay held.
    EXPECT_TRUE(op.collected) << c.name;
    EXPECT_EQ(op.waited.front(), milliseconds(2000)) << c.name;
  }
}

TEST(HidQuery, HungRequestIsHeldUntilItEnds) {
  // The first request ends in neither the 2 s wait nor the 1 s grace, so the link goes on holding
  // it. Its "late" answer must not be taken for the reply to a later request.
  Link l({{.ends = fake::Ends::Never, .answer = u"late"}, answer(u"(fresh")});
  auto first = l.t.Query(3, 102);
  ASSERT_FALSE(first);
  EXPECT_TRUE(base::Is(first.error(), ErrTimeout));
  fake::Op& hung = *l.dev->ops.at(0);
  EXPECT_TRUE(hung.cancelled);
  EXPECT_THAT(hung.waited, ElementsAre(milliseconds(2000), milliseconds(1000)));

  // While the system keeps it, nothing more is sent.
  for (int i = 0; i < 2; ++i) {
    auto again = l.t.Query(3, 102);
    ASSERT_FALSE(again);
    EXPECT_TRUE(base::Is(again.error(), ErrTimeout));
    EXPECT_EQ(l.dev->ops.size(), 1u);
  }
  EXPECT_FALSE(hung.collected);

  hung.finish();
  // The held request has ended, so this query collects it, drops its answer and then sends its
  // own.
  auto next = l.t.Query(3, 102);
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(*next, "(fresh");
  EXPECT_TRUE(hung.collected);
  EXPECT_TRUE(hung.destroyed);
}

TEST(HidClose, RunningRequestOutlivesTheLink) {
  std::shared_ptr<fake::Op> hung;
  // The counter is shared by all links in the process, so the test compares it with its value at
  // the start.
  size_t before = abandonedRequests();
  {
    Link l({{.ends = fake::Ends::Never, .answer = u"written after close"}});
    ASSERT_FALSE(l.t.Query(3, 102));
    hung = l.dev->ops.at(0);
    EXPECT_EQ(l.t.Close().Text(), "<nil>");
    EXPECT_EQ(l.dev->closes, 1);
  }
  // The link is gone, but its request is counted as abandoned and not destroyed, since the system
  // may still write to the buffer. Freeing it here would let that write land in released memory.
  EXPECT_EQ(abandonedRequests(), before + 1);
  EXPECT_FALSE(hung->destroyed);
  // The system completes the request long after: its buffer is still there.
  hung->finish();
  // Divided by two because out counts bytes and the decoder takes UTF-16 units; decoding stops at
  // the zero after the text.
  EXPECT_EQ(decodeUTF16({reinterpret_cast<const char16_t*>(hung->out.data()), hung->out.size() / 2}),
            "written after close");
}

TEST(HidClose, FinishedHeldRequestIsCollected) {
  size_t before = abandonedRequests();
  Link l({{.ends = fake::Ends::Never}});
  ASSERT_FALSE(l.t.Query(3, 102));
  // Once the request has ended, Close can collect it, so it is not counted as abandoned.
  l.dev->ops.at(0)->finish();
  l.dev->closeErr = base::Error::New("close failed");
  // The device's error is passed on, but the link counts as closed all the same: the second Close
  // below reports no error and does not reach the device.
  EXPECT_EQ(l.t.Close().Text(), "close failed");
  EXPECT_TRUE(l.dev->ops.at(0)->collected);
  EXPECT_EQ(abandonedRequests(), before);

  // A closed link sends nothing and closes only once.
  EXPECT_FALSE(l.t.Query(3, 102));
  EXPECT_EQ(l.dev->ops.size(), 1u);
  EXPECT_EQ(l.t.Close().Text(), "<nil>");
  EXPECT_EQ(l.dev->closes, 1);
}

// The link owns the device, so its destructor closes it when nobody has called Close.
TEST(HidClose, DestroyingAnOpenLinkClosesTheDevice) {
  auto dev = std::make_shared<fake::Device>();
  { hidTransport t(std::make_unique<fake::device>(dev)); }
  EXPECT_EQ(dev->closes, 1);
}

TEST(SystemBackend, ListsWithoutError) {
  // This machine's USB devices, if any: the listing works, and without a UPS
  // plugged in Open reports that none is connected.
  auto paths = hidPaths(systemBackend());
  ASSERT_TRUE(paths) << paths.error().Text();
  for (const std::string& p : *paths) {
    // GTEST_SKIP returns from the test, so after a match Open is not called.
    if (p.find("vid_0001&pid_0000") != std::string::npos) GTEST_SKIP() << "a UPS is plugged in";
  }
  auto t = Open();
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().SameAs(ErrNotFound)) << t.error().Text();
}

}  // namespace
}  // namespace orvane::transport
