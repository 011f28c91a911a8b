/*
 * Drives a source of ints on one thread and looks at what each mailbox holds afterwards. The cases
 * cover a waiting value being replaced and the ways a subscription ends: by call, by scope, by
 * assignment, or because its source went first.
 */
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
  EXPECT_EQ(a.Mailbox().TryTake(), 2);
  EXPECT_EQ(a.Mailbox().TryTake(), std::nullopt) << "at most one value waits";
  b.Unsubscribe();
  source.Put(3);
  EXPECT_EQ(a.Mailbox().TryTake(), 3);
  EXPECT_EQ(b.Mailbox().TryTake(), 2) << "the value from before the cancel stays";
  EXPECT_EQ(b.Mailbox().TryTake(), std::nullopt) << "a cancelled mailbox gets nothing more";
  b.Unsubscribe();  // twice is harmless
  Subscription<int> c = source.Subscribe();
  EXPECT_FALSE(c.Mailbox().Ready()) << "a new mailbox starts empty";
}

TEST(BaseSubscribers, ASubscriptionOutlivesItsSource) {
  Subscription<int> s;
  {
    Subscribers<int> source;
    s = source.Subscribe();
    source.Put(7);
  }
  EXPECT_EQ(s.Mailbox().TryTake(), 7);
  s.Mailbox().Put(8);  // the mailbox stays usable
  EXPECT_EQ(s.Mailbox().TryTake(), 8);
  // The source's shared state is gone, so the weak pointer in the unsubscribe function no longer
  // locks and the call returns early.
  s.Unsubscribe();
}

TEST(BaseSubscribers, ASubscriptionEndsWithItsScopeOrWhenAssignedOver) {
  Subscribers<int> source;
  int reached = 0;  // puts that reached the first mailbox
  {
    Subscription<int> first = source.Subscribe();
    // The counter lives outside this scope, so a put arriving after the scope could still count,
    // and the check below would show it.
    first.Mailbox().SetNotify([&reached] { ++reached; });
    source.Put(1);
  }
  source.Put(2);
  EXPECT_EQ(reached, 1) << "the mailbox left its source with its scope";

  Subscription<int> s = source.Subscribe();
  int replaced = 0;
  s.Mailbox().SetNotify([&replaced] { ++replaced; });
  // The right side runs first, so both mailboxes are subscribed for a moment; removal goes by id
  // and takes out just the old one.
  s = source.Subscribe();
  source.Put(3);
  EXPECT_EQ(replaced, 0) << "the subscription assigned over has ended";
  EXPECT_EQ(s.Mailbox().TryTake(), 3);

  Subscription<int> moved = std::move(s);
  EXPECT_FALSE(s) << "a moved-from subscription has no mailbox";
  s = Subscription<int>();  // ending the moved-from one ends nothing
  source.Put(4);
  EXPECT_EQ(moved.Mailbox().TryTake(), 4) << "the move kept the subscription";
}

}  // namespace
}  // namespace orvane::base
