#include "internal/monitor/monitor.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <thread>

#include "internal/base/format.h"
#include "internal/transport/sim.h"

namespace orvane::monitor {
namespace {

using base::Fail;
using base::Result;
using std::chrono::seconds;

const base::Time kStart = base::Time::FromUnix(1700000000);
constexpr const char* kGood = "(230.0 230.0 229.0 025 50.0 2.25 30.0 00000001\r";
constexpr const char* kBlank = "(000.0 000.0 000.0 000 00.0 0.00 00.0 00000000\r";
constexpr const char* kRating = "#230.0 004 36.00 50.0\r";
constexpr const char* kInfo = "#ORVANE          SIMULATOR  V0.1      \r";

std::string status(double battery, const char* bits = "00000001") {
  return base::Format("(230.0 230.0 229.0 025 50.0 %.2f 30.0 %s\r", battery, bits);
}

// A scripted UPS shared by every link the opener hands out.
struct FakeUPS {
  std::deque<Result<std::string>> statuses;  // one per status request; then status
  Result<std::string> status = std::string(kGood);
  Result<std::string> rating = std::string(kRating);
  Result<std::string> info = std::string(kInfo);
  std::vector<megatec::Request> sent;
  int closes = 0;
  int opens = 0;
  std::deque<base::Error> open_errors;  // one per open attempt, before opening succeeds

  int count(uint8_t index) const {
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [&](auto& r) { return r.Index == index; }));
  }
};

class FakeLink : public transport::Transport {
 public:
  explicit FakeLink(FakeUPS* ups) : ups_(ups) {}
  base::Error Close() override {
    ++ups_->closes;
    return base::Error::New("close fails, which changes nothing");
  }
  Result<std::string> Query(uint8_t index, int64_t length) override {
    ups_->sent.push_back({index, length});
    if (index == megatec::kStatusIndex) {
      if (ups_->statuses.empty()) return ups_->status;
      auto r = ups_->statuses.front();
      ups_->statuses.pop_front();
      return r;
    }
    if (index == megatec::kRatingIndex) return ups_->rating;
    if (index == megatec::kInfoIndex) return ups_->info;
    return std::string("UPS No Ack");
  }

 private:
  FakeUPS* ups_;
};

Opener openerOf(FakeUPS& ups) {
  return [&ups]() -> Result<std::shared_ptr<transport::Transport>> {
    ++ups.opens;
    if (!ups.open_errors.empty()) {
      base::Error e = ups.open_errors.front();
      ups.open_errors.pop_front();
      return Fail(e);
    }
    return std::make_shared<FakeLink>(&ups);
  };
}

struct Fixture {
  base::FakeClock clock{kStart};
  FakeUPS ups;
  std::vector<std::string> logs;
  Monitor m{openerOf(ups), clock};
  Fixture() {
    m.Log = [this](const std::string& line) { logs.push_back(line); };
  }
  Reading step() {
    clock.Advance(seconds(2));
    return m.Step();
  }
};

TEST(LinkTest, TurnsToItsTextAndBack) {
  struct Case {
    Link link;
    const char* text;
  };
  const Case cases[] = {{Link::OK, "ok"}, {Link::Connecting, "connecting"}, {Link::Lost, "lost"}};
  for (const auto& c : cases) {
    EXPECT_EQ(LinkText(c.link), c.text);
    EXPECT_EQ(LinkFromText(c.text), c.link) << c.text;
  }
  for (const char* text : {"", "OK", "up", "lost ", "disconnected"}) {
    EXPECT_EQ(LinkFromText(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(Monitor, StartsLost) {
  Fixture f;
  Reading r = f.m.Current();
  EXPECT_EQ(r.Link, Link::Lost);
  EXPECT_FALSE(r.Stale);
  EXPECT_TRUE(r.Error.empty());
  EXPECT_TRUE(r.Snapshot.IsZero());
  EXPECT_EQ(f.ups.opens, 0);
}

TEST(Monitor, GoodReadings) {
  Fixture f;
  Reading r = f.step();
  EXPECT_EQ(r.Link, Link::OK);
  EXPECT_FALSE(r.Stale);
  EXPECT_EQ(r.Snapshot.Time, kStart.Add(seconds(2)));
  EXPECT_EQ(r.Snapshot.State, ups::State::Online);
  EXPECT_EQ(r.Snapshot.Rating.BatteryVoltage, 36);
  EXPECT_EQ(r.Snapshot.Battery.Cells, 18);
  EXPECT_EQ(r.Snapshot.Battery.BankVoltage, 40.5);
  EXPECT_TRUE(r.Snapshot.Info.Empty()) << "one further exchange a poll: the rating first";
  r = f.step();
  EXPECT_EQ(r.Snapshot.Info.Company, "ORVANE");
  f.step();
  // status+rating, status+info, status alone.
  EXPECT_EQ(f.ups.sent, (std::vector<megatec::Request>{{3, 102}, {13, 102}, {3, 102}, {12, 102}, {3, 102}}));
  EXPECT_EQ(f.ups.opens, 1);
  EXPECT_EQ(f.m.Current().Snapshot.Time, kStart.Add(seconds(6)));
}

TEST(Monitor, FailedExchangesCloseAfterThree) {
  Fixture f;
  Reading good = f.step();
  const base::Error down = base::Error::New("link down");
  f.ups.statuses = {Fail(down), Fail(down), Fail(down)};
  for (auto link : {Link::OK, Link::OK, Link::Lost}) {
    Reading r = f.step();
    EXPECT_EQ(r.Link, link);
    EXPECT_TRUE(r.Stale);
    EXPECT_EQ(r.Error, "link down");
    EXPECT_EQ(r.Snapshot, good.Snapshot) << "the last good snapshot stays";
  }
  EXPECT_EQ(f.ups.closes, 1);
  EXPECT_EQ(f.ups.opens, 1);
  Reading r = f.step();
  EXPECT_EQ(f.ups.opens, 2);
  EXPECT_EQ(r.Link, Link::OK);
  EXPECT_TRUE(r.Error.empty());
}

TEST(Monitor, OpenerErrorsAndCodes) {
  struct Case {
    base::Error err;
    std::string code;
  };
  std::vector<Case> cases = {
      {transport::ErrBusy, "busy"},
      {transport::ErrNotFound, "not_found"},
      {base::Errorf("transport: open UPS: %w", transport::ErrBusy), "busy"},
      {base::Error::New("transport: open UPS: access denied"), ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.ups.open_errors = {c.err};
    Reading r = f.step();
    EXPECT_EQ(r.Link, Link::Lost);
    EXPECT_TRUE(r.Stale);
    EXPECT_EQ(r.Error, c.err.Text());
    EXPECT_EQ(r.Code, c.code) << c.err.Text();
    r = f.step();
    EXPECT_EQ(r.Link, Link::OK);
    EXPECT_TRUE(r.Code.empty() && r.Error.empty()) << "a good poll clears error and code";
  }
}

TEST(Monitor, UnreadableAnswers) {
  Fixture f;
  f.step();
  f.ups.statuses = {std::string("garbage"), std::string("garbage")};
  Reading r1 = f.step();
  Reading r2 = f.step();
  Reading r3 = f.step();
  EXPECT_EQ(r1.Link, Link::OK);
  EXPECT_TRUE(r1.Stale);
  EXPECT_EQ(r1.Error, R"(megatec: malformed frame: status must start with '(': "garbage")");
  EXPECT_EQ(r2.Link, Link::OK);
  EXPECT_TRUE(r2.Stale);
  EXPECT_EQ(r3.Link, Link::OK);
  EXPECT_FALSE(r3.Stale);
  ASSERT_EQ(f.logs.size(), 1u);
  EXPECT_EQ(f.logs[0],
            R"(monitor: the UPS answered "garbage", which this version cannot read (megatec: malformed frame: )"
            R"(status must start with '(': "garbage"); the connection is kept, and opened again after 15 such )"
            R"(answers in a row)");

  // Fifteen in a row: lost from the third, closed at the fifteenth.
  f.ups.status = std::string("(1 2\r\n");
  for (int i = 1; i <= 15; ++i) {
    Reading r = f.step();
    EXPECT_EQ(r.Link, i < 3 ? Link::OK : Link::Lost) << i;
    EXPECT_EQ(f.ups.closes, i < 15 ? 0 : 1) << i;
  }
  EXPECT_EQ(f.ups.opens, 1);
  ASSERT_EQ(f.logs.size(), 2u) << "logged again after a good answer, once a run";
  EXPECT_NE(f.logs[1].find(R"(answered "(1 2\r\n")"), std::string::npos) << f.logs[1];
  f.step();
  EXPECT_EQ(f.ups.opens, 2);
  EXPECT_EQ(f.logs.size(), 2u) << "the flag survives the reopen";

  // Without a log function nothing is written and nothing fails.
  Fixture quiet;
  quiet.m.Log = nullptr;
  quiet.ups.status = std::string("garbage");
  EXPECT_EQ(quiet.step().Link, Link::Lost);
}

// A UPS whose replies carry one odd figure each keeps its link: the reading
// is fresh every time and the connection is never reopened.
TEST(Monitor, OddFiguresKeepTheLink) {
  struct Case {
    const char* name;
    const char* reply;
    megatec::Fields unreported;
  };
  const Case cases[] = {
      {"idle load below zero", "(230.0 230.0 229.0 -05 50.0 2.25 30.0 00000001\r", {}},
      {"load above 1000", "(230.0 230.0 229.0 1500 50.0 2.25 30.0 00000001\r", {}},
      {"load beyond an integer", "(230.0 230.0 229.0 1e30 50.0 2.25 30.0 00000001\r", megatec::FieldLoadPercent},
      {"temperature NaN", "(230.0 230.0 229.0 025 50.0 2.25 nan 00000001\r", megatec::FieldTemperature},
      {"huge battery voltage", "(230.0 230.0 229.0 025 50.0 1e308 30.0 00000001\r", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.ups.status = std::string(c.reply);
    for (int i = 1; i <= 20; ++i) {
      Reading r = f.step();
      ASSERT_EQ(r.Link, Link::OK) << i << ": " << r.Error;
      EXPECT_FALSE(r.Stale);
      EXPECT_EQ(r.Snapshot.Status.Unreported, c.unreported);
    }
    EXPECT_EQ(f.ups.opens, 1);
    EXPECT_EQ(f.ups.closes, 0);
    EXPECT_TRUE(f.logs.empty());
    // Nothing in the published document turns into null.
    EXPECT_EQ(f.m.Current().Snapshot.Json().find("null"), std::string::npos) << f.m.Current().Snapshot.Json();
  }
}

TEST(Monitor, BlankStatusIsConnecting) {
  Fixture f;
  const base::Error down = base::Error::New("link down");
  f.step();
  f.ups.statuses = {Fail(down), Fail(down), std::string(kBlank), Fail(down), Fail(down), std::string(kBlank)};
  std::vector<Link> want = {Link::OK, Link::OK, Link::Connecting, Link::Connecting, Link::Connecting, Link::Connecting};
  for (size_t i = 0; i < want.size(); ++i) {
    Reading r = f.step();
    EXPECT_EQ(r.Link, want[i]) << i;
    EXPECT_TRUE(r.Stale) << i;
  }
  EXPECT_EQ(f.ups.closes, 0) << "the blank answer reset the failures";
}

TEST(Monitor, RatingAndInfoTries) {
  Fixture f;
  f.ups.rating = std::string("#000.0 000 000.0 00.0\r");  // blank: never cached
  f.ups.info = Fail(base::Error::New("no info"));
  for (int i = 0; i < 20; ++i) f.step();
  EXPECT_EQ(f.ups.count(megatec::kRatingIndex), 10);
  EXPECT_EQ(f.ups.count(megatec::kInfoIndex), 5);
  // Polls 1-10 asked the rating, 11-15 the information.
  EXPECT_EQ(f.ups.sent[1].Index, megatec::kRatingIndex);
  EXPECT_EQ(f.ups.sent[20].Index, megatec::kStatusIndex);
  EXPECT_EQ(f.ups.sent[21].Index, megatec::kInfoIndex);

  // A failed rating read uses up a try too; a new connection gets fresh tries.
  Fixture g;
  g.ups.rating = Fail(base::Error::New("no rating"));
  g.ups.info = std::string("#\r");  // empty: not cached, asked again
  for (int i = 0; i < 16; ++i) g.step();
  EXPECT_EQ(g.ups.count(megatec::kRatingIndex), 10);
  EXPECT_EQ(g.ups.count(megatec::kInfoIndex), 5);
  const base::Error down = base::Error::New("down");
  g.ups.statuses = {Fail(down), Fail(down), Fail(down)};
  for (int i = 0; i < 4; ++i) g.step();
  EXPECT_EQ(g.ups.opens, 2);
  EXPECT_EQ(g.ups.count(megatec::kRatingIndex), 11);
}

TEST(Monitor, DeclaredBankWhenTheRatingHasNone) {
  struct Case {
    double declared;
    int64_t cells;
    double bank;
  };
  for (auto c : std::vector<Case>{{36, 18, 40.5}, {24, 12, 27}, {-5, 0, 0}, {0, 0, 0}}) {
    Fixture f;
    f.ups.rating = std::string("#230.0 004 000.0 50.0\r");  // no battery voltage, not blank
    f.m.SetDeclaredBank(c.declared);
    Reading r = f.step();
    EXPECT_EQ(r.Snapshot.Battery.Cells, c.cells) << c.declared;
    EXPECT_EQ(r.Snapshot.Battery.BankVoltage, c.bank) << c.declared;
  }
  // The rating's own voltage wins over the declared one.
  Fixture f;
  f.m.SetDeclaredBank(24);
  EXPECT_EQ(f.step().Snapshot.Battery.Cells, 18);
}

TEST(Monitor, MedianSmoothingRestarts) {
  struct Poll {
    double battery;
    const char* bits;
    base::Duration gap;
    double cell;  // the smoothed cell voltage published
  };
  Fixture f;
  std::vector<Poll> polls = {
      {2.20, "00000001", seconds(2), 2.20}, {2.30, "00000001", seconds(2), 2.25},
      {2.10, "00000001", seconds(2), 2.20}, {2.40, "00000001", seconds(2), 2.25},
      {2.00, "10000001", seconds(2), 2.00},  // mains fails: afresh
      {2.10, "10000001", seconds(2), 2.05}, {1.90, "10000001", seconds(2), 2.00},
      {2.20, "00000001", seconds(2), 2.20},                                         // mains returns: afresh
      {2.10, "00000101", seconds(2), 2.10},                                         // a test starts: afresh
      {2.30, "00000101", seconds(2), 2.20}, {2.00, "00000101", seconds(59), 2.15},  // 2.10 is 61 s old: dropped
      {2.25, "00000001", seconds(2), 2.25},                                         // the test ends: afresh
  };
  for (size_t i = 0; i < polls.size(); ++i) {
    f.ups.statuses = {status(polls[i].battery, polls[i].bits)};
    f.clock.Advance(polls[i].gap);
    Reading r = f.m.Step();
    EXPECT_DOUBLE_EQ(r.Snapshot.Battery.CellVoltage, polls[i].cell) << i;
    EXPECT_DOUBLE_EQ(r.Snapshot.Status.BatteryVoltage, polls[i].battery) << i << ": the status keeps its own figure";
  }
  // A new connection starts afresh too.
  const base::Error down = base::Error::New("down");
  f.ups.statuses = {status(2.0), Fail(down), Fail(down), Fail(down), status(2.2)};
  f.step();
  for (int i = 0; i < 3; ++i) f.step();
  EXPECT_DOUBLE_EQ(f.step().Snapshot.Battery.CellVoltage, 2.2);

  // An unreported battery voltage is smoothed as 0.
  f.ups.statuses = {std::string("(230.0 230.0 229.0 025 50.0 --.- 30.0 00000001")};
  Reading r = f.step();
  EXPECT_TRUE(r.Snapshot.Battery.ChargeUnknown);
  EXPECT_EQ(r.Snapshot.Battery.CellVoltage, 0);
}

// A charger raises the battery voltage as soon as mains returns: 2.3 V a
// cell reads full, but the charge shown stays what the outage left plus a
// slow recharge, across a new connection too.
TEST(Monitor, TheChargeAfterAnOutageIsHeldToASlowRecharge) {
  struct Poll {
    const char* what;
    int64_t at;  // seconds from the start; the outage ends at 8
    double battery;
    const char* bits;
    int64_t charge;  // published
  };
  const Poll polls[] = {
      {"on mains before the outage", 2, 2.30, "00000001", 100},
      {"on battery under a quarter load", 4, 1.95, "10000001", 72},
      {"low (1.925 V smoothed)", 6, 1.90, "11000001", 64},
      {"at rest once the output is cut, the voltage recovers (1.95 V smoothed)", 8, 2.05, "10100001", 64},
      {"mains back, the charger at 2.3 V", 10, 2.30, "00000001", 64},
      {"half an hour later", 8 + 1800, 2.30, "00000001", 69},
      {"a reading of the voltage lower than that", 1880, 2.04, "00000001", 60},
      {"3 h 31 min 40 s after the outage", 8 + 12700, 2.30, "00000001", 99},
      {"the recharge could be whole: the voltage's figure", 8 + 13000, 2.30, "00000001", 100},
  };
  Fixture f;
  for (const Poll& p : polls) {
    f.ups.statuses = {status(p.battery, p.bits)};
    f.clock.Set(kStart.Add(seconds(p.at)));
    Reading r = f.m.Step();
    ASSERT_EQ(r.Link, Link::OK) << p.what;
    EXPECT_EQ(r.Snapshot.Battery.ChargePercent, p.charge) << p.what;
    EXPECT_FALSE(r.Snapshot.Battery.ChargeUnknown) << p.what;
    EXPECT_EQ(f.m.Current(), r) << p.what;
    if (p.at == 8 + 1800) {
      EXPECT_DOUBLE_EQ(r.Snapshot.Battery.CellVoltage, 2.3) << "the voltage is shown as read";
      // The link drops and comes back: the battery is the same.
      const base::Error down = base::Error::New("down");
      f.ups.statuses = {Fail(down), Fail(down), Fail(down), status(2.30)};
      for (int i = 0; i < 3; ++i) f.step();
      r = f.step();
      ASSERT_EQ(f.ups.opens, 2);
      EXPECT_EQ(r.Snapshot.Battery.ChargePercent, 69) << "after a new connection";
    }
  }
}

TEST(Monitor, SubscribersSeeOnlyTheNewest) {
  Fixture f;
  Subscription a = f.m.Subscribe();
  Subscription b = f.m.Subscribe();
  f.ups.statuses = {status(2.1), status(2.2), status(2.25)};
  f.step();
  f.step();
  f.step();
  auto got = a.Mailbox().TryTake();
  ASSERT_TRUE(got.has_value());
  EXPECT_DOUBLE_EQ(got->Snapshot.Status.BatteryVoltage, 2.25);
  EXPECT_FALSE(a.Mailbox().TryTake().has_value()) << "at most one reading waits";
  b.Unsubscribe();
  f.step();
  EXPECT_TRUE(a.Mailbox().TryTake().has_value());
  auto old = b.Mailbox().TryTake();
  ASSERT_TRUE(old.has_value()) << "the reading from before the cancel stays in the mailbox";
  EXPECT_DOUBLE_EQ(old->Snapshot.Status.BatteryVoltage, 2.25);
  f.step();
  EXPECT_FALSE(b.Mailbox().TryTake().has_value()) << "a cancelled subscriber receives nothing more";
  b.Unsubscribe();  // twice is harmless
}

TEST(Monitor, CancelOutlivesTheMonitor) {
  Subscription s;
  {
    Fixture f;
    s = f.m.Subscribe();
  }
  s.Unsubscribe();
}

TEST(Monitor, OrdersThroughDo) {
  Fixture f;
  bool called = false;
  base::Error err = f.m.Do([&](ups::Client&) {
    called = true;
    return base::Error();
  });
  EXPECT_TRUE(err.SameAs(ErrNotConnected));
  EXPECT_EQ(err.Text(), "monitor: the UPS is not connected");
  EXPECT_FALSE(called);

  f.step();
  EXPECT_TRUE(f.m.Do([](ups::Client& c) { return c.CutOutput(2, 5); }).ok());
  EXPECT_EQ(f.ups.sent.back(), (megatec::Request{112, 9}));
  // An order's failure is the caller's: no failure counted, nothing closed.
  const base::Error refused = base::Error::New("refused");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.m.Do([&](ups::Client&) { return refused; }).SameAs(refused));
  EXPECT_EQ(f.step().Link, Link::OK);
  EXPECT_EQ(f.ups.closes, 0);
}

TEST(Monitor, FrameLog) {
  Fixture f;
  f.ups.rating = std::string(200, 'x');
  f.step();  // status + rating
  for (int i = 0; i < 20; ++i) f.step();
  EXPECT_TRUE(f.m.Do([](ups::Client& c) { return c.ToggleBeeper(); }).ok());
  f.ups.statuses = {Fail(base::Error::New("link down"))};
  f.step();

  std::vector<Frame> frames = f.m.Frames();
  ASSERT_EQ(frames.size(), 20u + 12u);  // 20 newest status frames; 10 ratings, 1 beeper, 1 info
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_FALSE(frames[i].Time.Before(frames[i - 1].Time)) << i;
  // The status frames of the first two polls were pushed out; their ratings stay.
  EXPECT_EQ(frames[0].Index, megatec::kRatingIndex);
  EXPECT_EQ(frames[0].Time, kStart.Add(seconds(2)));
  EXPECT_EQ(frames[0].Reply, std::string(160, 'x') + "...");
  EXPECT_EQ(frames[1].Index, megatec::kRatingIndex);
  // At equal times the status frame comes before the other log's.
  EXPECT_EQ(frames[2].Index, megatec::kStatusIndex);
  EXPECT_EQ(frames[2].Time, kStart.Add(seconds(6)));
  EXPECT_EQ(frames[2].Reply, R"((230.0 230.0 229.0 025 50.0 2.25 30.0 00000001\r)");
  EXPECT_EQ(frames[3].Index, megatec::kRatingIndex);
  EXPECT_EQ(frames[3].Time, kStart.Add(seconds(6)));
  const Frame& last = frames.back();
  EXPECT_EQ(last.Index, megatec::kStatusIndex);
  EXPECT_EQ(last.Error, "link down");
  EXPECT_TRUE(last.Reply.empty());
  bool beeper = std::any_of(frames.begin(), frames.end(), [](const Frame& fr) { return fr.Index == 7; });
  EXPECT_TRUE(beeper) << "an order's frame goes to the other log";

  base::JsonWriter w;
  last.WriteJson(w);
  EXPECT_EQ(w.Text(), R"({"time":"2023-11-14T22:14:04Z","index":3,"length":102,"error":"link down"})");
  base::JsonWriter w2;
  frames[2].WriteJson(w2);
  EXPECT_EQ(w2.Text(), R"({"time":"2023-11-14T22:13:26Z","index":3,"length":102,)"
                       R"("reply":"(230.0 230.0 229.0 025 50.0 2.25 30.0 00000001\\r"})");
}

TEST(FrameReply, PrintableAsciiOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  std::vector<Case> cases = {
      {"UPS No Ack", "UPS No Ack"},
      {"a\"b\\c", R"(a\"b\\c)"},
      {"\a\b\f\n\r\t\v", R"(\a\b\f\n\r\t\v)"},
      {std::string("\0\x01\x1f\x7f", 4), R"(\x00\x01\x1f\x7f)"},
      {"\xff\xfe", R"(\xff\xfe)"},
      {"\xc3\xa9", R"(\u00e9)"},
      {"\xef\xbf\xbd", R"(\ufffd)"},
      {"\xf0\x9f\x94\x8b", R"(\U0001f50b)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},  // a surrogate is not UTF-8
      {"\xc0\xaf", R"(\xc0\xaf)"},          // nor is an overlong form
      {"\xe2\x82", R"(\xe2\x82)"},          // nor a cut one
      {std::string(160, 'a'), std::string(160, 'a')},
      {std::string(161, 'a'), std::string(160, 'a') + "..."},
  };
  // 100 carriage returns quote to 200 characters: cut at 160.
  std::string crs;
  for (int i = 0; i < 80; ++i) crs += R"(\r)";
  cases.push_back({std::string(100, '\r'), crs + "..."});
  for (const auto& c : cases) EXPECT_EQ(FrameReply(c.in), c.want) << c.in;
}

TEST(Reading, Json) {
  Reading r;
  r.Link = Link::Lost;
  r.Error = "transport: <busy> & \"held\"";
  r.Code = "busy";
  r.Stale = true;
  base::JsonWriter w;
  r.WriteJson(w);
  std::string text = w.Text();
  EXPECT_EQ(text.substr(0, text.find(",\"snapshot\"")),
            R"({"link":"lost","error":"transport: \u003cbusy\u003e \u0026 \"held\"","code":"busy")");
  EXPECT_EQ(text.substr(text.size() - 14), R"(,"stale":true})");

  Reading fresh;
  fresh.Link = Link::OK;
  base::JsonWriter w2;
  fresh.WriteJson(w2);
  EXPECT_EQ(w2.Text().substr(0, 24), R"({"link":"ok","snapshot":)");
  EXPECT_EQ(w2.Text().find("stale"), std::string::npos);
  EXPECT_EQ(w2.Text().find("error"), std::string::npos);
}

// Waits (for real, bounded) for the reading of the step at time t; after it
// the loop is about to sleep again, and once it sleeps the script may be read.
bool stepAt(Subscription& sub, base::FakeClock& clock, base::Time t) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (auto r = sub.Mailbox().TakeUntil(base::Context::Background(), limit)) {
    if (r->Snapshot.Time == t) return clock.WaitForSleepers(1);
  }
  return false;
}

TEST(Monitor, RunPollsOnTicksAndClosesAtTheEnd) {
  Fixture f;
  Subscription sub = f.m.Subscribe();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread loop([&, ctx = ctx] { f.m.Run(ctx, seconds(2)); });
  ASSERT_TRUE(stepAt(sub, f.clock, kStart)) << "a step at once";
  f.clock.Advance(seconds(1));  // no tick yet
  f.clock.Advance(seconds(1));
  ASSERT_TRUE(stepAt(sub, f.clock, kStart.Add(seconds(2))));
  EXPECT_EQ(f.ups.count(megatec::kStatusIndex), 2);
  f.clock.Advance(seconds(7));  // late by several ticks: one step, not three
  ASSERT_TRUE(stepAt(sub, f.clock, kStart.Add(seconds(9))));
  EXPECT_EQ(f.ups.count(megatec::kStatusIndex), 3);
  f.clock.Advance(seconds(1));  // the ticks keep their phase: 10 s
  ASSERT_TRUE(stepAt(sub, f.clock, kStart.Add(seconds(10))));
  EXPECT_EQ(f.ups.count(megatec::kStatusIndex), 4);
  cancel();
  loop.join();
  EXPECT_EQ(f.ups.closes, 1);
  EXPECT_TRUE(f.m.Do([](ups::Client&) { return base::Error(); }).SameAs(ErrNotConnected));
}

// A link whose status answer takes 5 s of the clock.
class SlowLink : public FakeLink {
 public:
  SlowLink(FakeUPS* ups, base::FakeClock* clock) : FakeLink(ups), clock_(clock) {}
  Result<std::string> Query(uint8_t index, int64_t length) override {
    if (index == megatec::kStatusIndex && slow_once) {
      slow_once = false;
      clock_->Advance(seconds(5));
    }
    return FakeLink::Query(index, length);
  }
  bool slow_once = false;

 private:
  base::FakeClock* clock_;
};

TEST(Monitor, RunTickMissedDuringAStepIsPending) {
  base::FakeClock clock(kStart);
  FakeUPS ups;
  auto link = std::make_shared<SlowLink>(&ups, &clock);
  Monitor m([&]() -> Result<std::shared_ptr<transport::Transport>> { return link; }, clock);
  Subscription sub = m.Subscribe();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread loop([&, ctx = ctx] { m.Run(ctx, seconds(2)); });
  ASSERT_TRUE(stepAt(sub, clock, kStart));
  link->slow_once = true;
  clock.Advance(seconds(2));  // the step at 2 s ends at 7 s; the tick of 4 s is pending
  ASSERT_TRUE(stepAt(sub, clock, kStart.Add(seconds(7))));
  EXPECT_EQ(ups.count(megatec::kStatusIndex), 3) << "the pending tick ran at once";
  clock.Advance(seconds(1));
  ASSERT_TRUE(stepAt(sub, clock, kStart.Add(seconds(8))));
  EXPECT_EQ(ups.count(megatec::kStatusIndex), 4);
  cancel();
}

// A link during whose status answer the wall clock is set once.
class SteppingLink : public FakeLink {
 public:
  SteppingLink(FakeUPS* ups, base::FakeClock* clock) : FakeLink(ups), clock_(clock) {}
  Result<std::string> Query(uint8_t index, int64_t length) override {
    if (index == megatec::kStatusIndex && step) {
      clock_->StepWall(*step);
      step.reset();
    }
    return FakeLink::Query(index, length);
  }
  std::optional<base::Duration> step;

 private:
  base::FakeClock* clock_;
};

// The wall clock set forward or back, a little or a lot, in the middle of a
// poll: the next poll comes one interval later all the same, and the
// readings carry the time the clock gives.
TEST(Monitor, RunPollsByElapsedTimeWhateverTheWallClockDoes) {
  using std::chrono::hours;
  const base::Duration steps[] = {seconds(-40), hours(-3), hours(2), hours(24 * 90)};
  for (const base::Duration step : steps) {
    SCOPED_TRACE(base::FormatDuration(step));
    base::FakeClock clock(kStart);
    FakeUPS ups;
    auto link = std::make_shared<SteppingLink>(&ups, &clock);
    Monitor m([&]() -> Result<std::shared_ptr<transport::Transport>> { return link; }, clock);
    Subscription sub = m.Subscribe();
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::jthread loop([&, ctx = ctx] { m.Run(ctx, seconds(2)); });
    // A failed assertion ends the loop too, instead of waiting on it.
    struct Stop {
      std::function<void()> f;
      ~Stop() { f(); }
    } stop{cancel};
    ASSERT_TRUE(stepAt(sub, clock, kStart));
    link->step = step;
    clock.Advance(seconds(2));
    ASSERT_TRUE(stepAt(sub, clock, kStart.Add(seconds(2) + step)));
    EXPECT_EQ(ups.count(megatec::kStatusIndex), 2) << "a poll at once after the step";
    clock.Advance(seconds(1));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(ups.count(megatec::kStatusIndex), 2);
    clock.Advance(seconds(1));
    ASSERT_TRUE(stepAt(sub, clock, kStart.Add(seconds(4) + step))) << "no poll one interval on";
    EXPECT_EQ(ups.count(megatec::kStatusIndex), 3);
  }
}

TEST(Monitor, OverTheSimulator) {
  base::FakeClock clock(kStart);
  auto sim = transport::NewSim({{seconds(60), false}}, clock);
  int opens = 0;
  Monitor m(
      [&]() -> Result<std::shared_ptr<transport::Transport>> {
        ++opens;
        return std::static_pointer_cast<transport::Transport>(sim);
      },
      clock);
  Subscription sub = m.Subscribe();

  Reading r = m.Step();
  EXPECT_EQ(r.Link, Link::OK);
  EXPECT_EQ(r.Snapshot.State, ups::State::Online);
  EXPECT_EQ(r.Snapshot.Rating, (megatec::Rating{220, 5, 36, 50}));
  EXPECT_EQ(r.Snapshot.Battery, (ups::Battery{2.25, 40.5, 18, 100, false, 0}));
  clock.Advance(seconds(2));
  r = m.Step();
  EXPECT_EQ(r.Snapshot.Info, (megatec::Info{"ORVANE", "SIMULATOR", "V0.1"}));
  EXPECT_EQ(sub.Mailbox().TryTake(), r);

  // The scripted outage (the simulator applies it before discharging since
  // its last answer, so poll just before it).
  clock.Set(kStart.Add(seconds(58)));
  m.Step();
  clock.Set(kStart.Add(seconds(60)));
  r = m.Step();
  // A full battery under a quarter load: 2.0425 V a cell, read down.
  EXPECT_EQ(r.Snapshot.State, ups::State::OnBattery);
  EXPECT_EQ(r.Snapshot.Battery.CellVoltage, 2.04);
  EXPECT_EQ(r.Snapshot.Battery.ChargePercent, 99);
  // Three quarters of the ten minutes on: a quarter of the charge left,
  // 1.795 V, below the low mark that a quarter load reaches at 26.5 %.
  for (int i = 0; i < 15 * 60 / 4; ++i) {
    clock.Advance(seconds(2));
    r = m.Step();
  }
  EXPECT_EQ(r.Snapshot.State, ups::State::LowBattery);
  EXPECT_DOUBLE_EQ(r.Snapshot.Status.BatteryVoltage, 1.79);
  EXPECT_GT(r.Snapshot.Battery.CellVoltage, 1.8) << "smoothed over the last minute, it lags";
  EXPECT_LT(r.Snapshot.Battery.CellVoltage, 1.83);

  // An order goes through the same connection and shows in the next reading.
  sim->SetMains(true);
  ASSERT_TRUE(m.Do([](ups::Client& c) { return c.CutOutput(1, 0); }).ok());
  clock.Advance(seconds(2));
  r = m.Step();
  EXPECT_TRUE(r.Snapshot.Status.Flags.ShutdownActive);
  clock.Advance(seconds(60));
  r = m.Step();
  EXPECT_EQ(r.Snapshot.Status.OutputVoltage, 0);
  EXPECT_TRUE(r.Snapshot.Status.Flags.BypassActive);
  clock.Advance(seconds(10));
  r = m.Step();
  EXPECT_EQ(r.Snapshot.Status.OutputVoltage, 220);

  // The demonstration's input voltage.
  sim->SetInput(190);
  clock.Advance(seconds(2));
  EXPECT_EQ(m.Step().Snapshot.Status.InputVoltage, 190);

  bool cut_logged = false;
  for (const Frame& fr : m.Frames()) cut_logged |= fr.Index == 104 && fr.Reply == "UPS No Ack";
  EXPECT_TRUE(cut_logged);
  EXPECT_EQ(opens, 1);

  // The run's end closes the link; the simulator serves the next one again.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  m.Run(ctx, seconds(2));
  EXPECT_TRUE(m.Do([](ups::Client&) { return base::Error(); }).SameAs(ErrNotConnected));
  EXPECT_EQ(m.Step().Link, Link::OK);
  EXPECT_EQ(opens, 2);
}

}  // namespace
}  // namespace orvane::monitor
