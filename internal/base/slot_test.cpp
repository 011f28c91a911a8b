#include "internal/base/slot.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvane::base {
namespace {

TEST(BaseSubscribers, EachMailboxKeepsTheNewestUntilCancelled) {
  Subscribers<int> source;
  Subscription<int> a = source.Subscribe();
  Subscription<int> b = source.Subscribe();
  source.Put(1);
  source.Put(2);
  EXPECT_EQ(a.C->TryTake(), 2);
  EXPECT_EQ(a.C->TryTake(), std::nullopt) << "at most one value waits";
  b.Cancel();
  source.Put(3);
  EXPECT_EQ(a.C->TryTake(), 3);
  EXPECT_EQ(b.C->TryTake(), 2) << "the value from before the cancel stays";
  EXPECT_EQ(b.C->TryTake(), std::nullopt) << "a cancelled mailbox gets nothing more";
  b.Cancel();  // twice is harmless
  Subscription<int> c = source.Subscribe();
  EXPECT_FALSE(c.C->Ready()) << "a new mailbox starts empty";
}

TEST(BaseSubscribers, ASubscriptionOutlivesItsSource) {
  Subscription<int> s;
  {
    Subscribers<int> source;
    s = source.Subscribe();
    source.Put(7);
  }
  EXPECT_EQ(s.C->TryTake(), 7);
  s.C->Put(8);  // the mailbox stays usable
  EXPECT_EQ(s.C->TryTake(), 8);
  s.Cancel();
}

}  // namespace
}  // namespace orvane::base
