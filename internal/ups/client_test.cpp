/*
 * Runs Client against a scripted link, so no device is needed. FakeLink hands out prepared replies
 * in order and keeps the requests it got, which lets the tests check both what Client returns and
 * what it sent. The tables cover the request behind each method, arguments refused before sending,
 * errors of the link, and Read with a failure at each of its three steps.
 */
#include "internal/ups/client.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "internal/base/format.h"

namespace orvane::ups {
namespace {

// Answers from a script and records every request.
class FakeLink : public transport::Transport {
 public:
  std::deque<base::Result<std::string>> replies;
  std::vector<megatec::Request> sent;
  base::Error Close() override { return {}; }
  base::Result<std::string> Query(uint8_t index, int64_t length) override {
    sent.push_back({index, length});
    // Past the end of the script a plain answer is given, since front() on an empty deque is
    // undefined. A request too many then shows in sent or as a parse error.
    if (replies.empty()) return std::string("UPS No Ack");
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
};

// Drops the value, so that queries and orders fit the same callback type in the tables.
template <typename T>
base::Error errOf(const base::Result<T>& r) {
  return r ? base::Error() : r.error();
}

// These replies end in a carriage return; the blank ones in the Read test lack it and are parsed
// as well.
constexpr const char* kStatus = "(230.0 230.0 229.0 025 50.0 2.25 30.0 00001001\r";
constexpr const char* kRating = "#230.0 004 36.00 50.0\r";
constexpr const char* kInfo = "#ORVANE          SIMULATOR  V0.1      \r";

TEST(Client, SendsTheMegatecRequests) {
  struct Case {
    std::string name;
    std::function<base::Error(Client&)> call;
    std::vector<megatec::Request> want;
  };
  // Each wanted pair is the request index and the reply length. The last two rows show that the
  // restore time picks the request: 0 gives index 104, 5 gives 112.
  std::vector<Case> cases = {
      {"status", [](Client& c) { return errOf(c.Status()); }, {{3, 102}}},
      {"rating", [](Client& c) { return errOf(c.Rating()); }, {{13, 102}}},
      {"info", [](Client& c) { return errOf(c.Info()); }, {{12, 102}}},
      {"beeper", [](Client& c) { return c.ToggleBeeper(); }, {{7, 102}}},
      {"10-second test", [](Client& c) { return c.Test10s(); }, {{4, 102}}},
      {"test minutes", [](Client& c) { return c.TestMinutes(10); }, {{6, 116}}},
      {"cancel test", [](Client& c) { return c.CancelTest(); }, {{11, 102}}},
      {"cut", [](Client& c) { return c.CutOutput(1, 0); }, {{104, 102}}},
      {"cut and restore", [](Client& c) { return c.CutOutput(2, 5); }, {{112, 9}}},
  };
  for (const auto& c : cases) {
    auto link = std::make_shared<FakeLink>();
    // A query needs a reply its parser accepts; an order ignores the text, so one fixed answer
    // serves for the rest.
    link->replies = {std::string(c.name == "status"   ? kStatus
                                 : c.name == "rating" ? kRating
                                 : c.name == "info"   ? kInfo
                                                      : "UPS No Ack")};
    Client client(link);
    base::Error err = c.call(client);
    EXPECT_TRUE(err.ok()) << c.name << ": " << err.Text();
    EXPECT_EQ(link->sent, c.want) << c.name;
  }
}

// The empty record matters as much as the texts: FakeLink would answer a stray request without
// complaint, so only sent gives it away.
TEST(Client, EncoderErrorsSendNothing) {
  auto link = std::make_shared<FakeLink>();
  Client client(link);
  EXPECT_EQ(client.TestMinutes(0).Text(), "megatec: test minutes 0 out of range 1..99");
  EXPECT_EQ(client.CutOutput(0, 0).Text(), "megatec: shutdown delay 0 out of range 1..10 minutes");
  EXPECT_EQ(client.CutOutput(3, 10000).Text(), "megatec: restore time 10000 out of range 1..9999 minutes");
  EXPECT_TRUE(link->sent.empty());
}

TEST(Client, ErrorsOfTheLink) {
  const base::Error down = base::Error::New("link down");
  struct Case {
    std::string name;
    base::Result<std::string> reply;
    std::function<base::Error(Client&)> call;
    bool ok;
  };
  // A short answer counts as success for CutOutput, wrapped or not, because the order has been
  // taken by then. A timeout gives no such assurance and stays an error, and for the beeper even a
  // short answer is one.
  std::vector<Case> cases = {
      {"cut answered short", base::Fail(transport::ErrShort), [](Client& c) { return c.CutOutput(1, 0); }, true},
      {"cut answered short, wrapped", base::Fail(base::Errorf("hid: %w", transport::ErrShort)),
       [](Client& c) { return c.CutOutput(2, 30); }, true},
      {"cut timed out", base::Fail(transport::ErrTimeout), [](Client& c) { return c.CutOutput(1, 0); }, false},
      {"beeper answered short", base::Fail(transport::ErrShort), [](Client& c) { return c.ToggleBeeper(); }, false},
      {"status", base::Fail(down), [](Client& c) { return errOf(c.Status()); }, false},
  };
  for (const auto& c : cases) {
    auto link = std::make_shared<FakeLink>();
    link->replies = {c.reply};
    Client client(link);
    base::Error err = c.call(client);
    EXPECT_EQ(err.ok(), c.ok) << c.name << ": " << err.Text();
    if (!c.ok) {
      // SameAs is stricter than Is: an error wrapped on its way through Client would fail here.
      EXPECT_TRUE(err.SameAs(c.reply.error())) << c.name << ": the link's error comes back unchanged";
    }
  }
}

TEST(Client, Read) {
  const base::Error down = base::Error::New("link down");
  base::Time t = base::Time::FromUnix(1700000000);
  struct Case {
    std::string name;
    std::deque<base::Result<std::string>> replies;
    std::string err;  // empty: success
    base::Error is;
  };
  // The scripts of failing rows end at the reply where Read must stop. A rating with zero voltages
  // is blank even though its current of 4 and frequency of 50 are not zero.
  std::vector<Case> cases = {
      {"complete", {kStatus, kRating, kInfo}, "", {}},
      {"status fails", {base::Fail(down)}, "status: link down", down},
      {"status unreadable",
       {"garbage"},
       R"(status: megatec: malformed frame: status must start with '(': "garbage")",
       megatec::ErrMalformed},
      {"blank status", {"(000.0 000.0 000.0 000 00.0 0.00 00.0 00000000"}, ErrEmpty.Text(), ErrEmpty},
      {"rating fails", {kStatus, base::Fail(down)}, "rating: link down", down},
      {"blank rating", {kStatus, "#000.0 004 000.0 50.0"}, ErrEmpty.Text(), ErrEmpty},
      {"info fails", {kStatus, kRating, base::Fail(down)}, "info: link down", down},
  };
  for (const auto& c : cases) {
    auto link = std::make_shared<FakeLink>();
    link->replies = c.replies;
    Client client(link);
    auto snap = client.Read(t);
    if (c.err.empty()) {
      ASSERT_TRUE(snap.has_value()) << c.name << ": " << snap.error().Text();
      EXPECT_EQ(*snap, NewSnapshot(t, *megatec::ParseStatus(kStatus), *megatec::ParseRating(kRating),
                                   *megatec::ParseInfo(kInfo)));
      // The comparison above uses NewSnapshot on both sides, so one figure is pinned by hand: 36 V
      // rated means 18 cells, and 18 times 2.25 V is 40.5 V.
      EXPECT_EQ(snap->Battery.BankVoltage, 40.5);
    } else {
      ASSERT_FALSE(snap.has_value()) << c.name;
      EXPECT_EQ(snap.error().Text(), c.err) << c.name;
      // The text alone would not show whether the cause survived the prefix; Is does, as with
      // ErrMalformed under "status: ".
      EXPECT_TRUE(base::Is(snap.error(), c.is)) << c.name;
    }
  }
  // ErrEmpty is returned as it is, not wrapped.
  auto link = std::make_shared<FakeLink>();
  link->replies = {"(000.0 000.0 000.0 000 00.0 0.00 00.0 00000000"};
  EXPECT_TRUE(Client(link).Read(t).error().SameAs(ErrEmpty));
}

}  // namespace
}  // namespace orvane::ups
