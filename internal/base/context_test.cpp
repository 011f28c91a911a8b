/*
 * Checks what a Context promises to its users: an end spreads down to children but not up or
 * sideways, the first cause stays, and callbacks run once. Most tests build a small tree, end one
 * node through its cancel function or a deadline, and read Done, Err and the counters straight
 * afterwards, which works because cancelling takes effect before the call returns. Long timeouts
 * are only upper bounds, so a passing run does not wait for them.
 */
#include "internal/base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

namespace orvane::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(BaseContext, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.WaitFor(milliseconds(1)));
}

TEST(BaseContext, CancelEndsTheContextAndItsChildrenOnly) {
  // The tree is parent over child and sibling, with grandchild below child. Cancelling child must
  // reach grandchild and leave the other two running.
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithCancel(child);
  auto [sibling, cancelSibling] = WithCancel(parent);

  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled));
  EXPECT_EQ(child.Err().Text(), "context canceled");
  EXPECT_TRUE(child.WaitFor(hours(1)));  // returns at once when done

  cancelParent();
  EXPECT_TRUE(sibling.Done());
  cancelParent();  // again: nothing more happens
  EXPECT_TRUE(Is(parent.Err(), ErrCanceled));
}

TEST(BaseContext, DroppingTheCancelFunctionDoesNotCancel) {
  Context ctx = Context::Background();
  {
    auto made = WithCancel(Context::Background());
    // Only the context is copied out; the pair, with its cancel function, dies at the brace.
    ctx = made.first;
  }
  EXPECT_FALSE(ctx.Done());
}

TEST(BaseContext, ChildOfAnEndedParentIsBornEnded) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  auto [late, cancelLate] = WithTimeout(parent, hours(1));
  EXPECT_TRUE(Is(late.Err(), ErrCanceled));  // the parent's cause, not the deadline
}

TEST(BaseContext, DeadlinesPassedAndInherited) {
  auto [past, c1] = WithDeadline(Context::Background(), std::chrono::steady_clock::now() - seconds(1));
  EXPECT_TRUE(past.Done());
  EXPECT_TRUE(Is(past.Err(), ErrDeadlineExceeded));
  EXPECT_EQ(past.Err().Text(), "context deadline exceeded");
  // A zero timeout has already passed when the context is made, so Err is set without a wait.
  auto [zero, c2] = WithTimeout(Context::Background(), seconds(0));
  EXPECT_TRUE(Is(zero.Err(), ErrDeadlineExceeded));

  auto [parent, c3] = WithTimeout(Context::Background(), hours(1));
  // Two hours are asked for under a parent with one, so the parent's deadline is the one reported.
  auto [later, c4] = WithTimeout(parent, hours(2));
  auto [sooner, c5] = WithTimeout(parent, hours(1) / 2);
  auto [plain, c6] = WithCancel(parent);
  ASSERT_TRUE(parent.Deadline());
  EXPECT_EQ(later.Deadline(), parent.Deadline());  // a child never outlives its parent
  EXPECT_EQ(plain.Deadline(), parent.Deadline());
  EXPECT_LT(*sooner.Deadline(), *parent.Deadline());
}

TEST(BaseContext, DeadlineEndsTheContextByItselfWithItsCause) {
  auto [parent, cancel] = WithTimeout(Context::Background(), milliseconds(20));
  auto [child, cancelChild] = WithCancel(parent);
  // The deadline belongs to the parent, yet the wait is on the child, so this also shows that a
  // deadline's end travels down.
  ASSERT_TRUE(child.WaitFor(seconds(30)));
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(Is(parent.Err(), ErrDeadlineExceeded));
  cancel();  // after the deadline: the cause stays
  EXPECT_TRUE(Is(parent.Err(), ErrDeadlineExceeded));
}

TEST(BaseContext, CallbacksRunOnceWhenTheContextEnds) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  int onParent = 0, onChild = 0, dropped = 0;
  auto r1 = parent.OnDone([&] { ++onParent; });
  auto r2 = child.OnDone([&] { ++onChild; });
  {
    auto r3 = parent.OnDone([&] { ++dropped; });
  }  // removed before the end
  EXPECT_EQ(onParent, 0);
  cancel();
  cancel();
  EXPECT_EQ(onParent, 1);
  EXPECT_EQ(onChild, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto r4 = parent.OnDone([&] { ++late; });  // already ended: runs at once
  EXPECT_EQ(late, 1);
}

TEST(BaseContext, RegistrationsMove) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int runs = 0;
  Context::Registration kept;
  {
    auto r = ctx.OnDone([&] { ++runs; });
    // The callback now belongs to kept, which outlives the block. If r still owned it, leaving the
    // block would remove it and runs would stay 0.
    kept = std::move(r);
  }  // the moved-from handle removes nothing
  cancel();
  EXPECT_EQ(runs, 1);

  auto [ctx2, cancel2] = WithCancel(Context::Background());
  auto r = ctx2.OnDone([&] { ++runs; });
  r = Context::Registration();  // assigning over a handle removes its callback
  cancel2();
  // Still 1 from the first half: the second callback was removed before its context ended.
  EXPECT_EQ(runs, 1);
}

TEST(BaseContext, CallbackMayDropItsOwnRegistration) {
  // A callback that drops the handle of its own registration must not wait
  // for itself. Bounded: a hang fails the test instead of blocking it.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The handle lives on the heap so that the callback can destroy it while it is running.
  auto reg = std::make_unique<Context::Registration>();
  bool ran = false;
  *reg = ctx.OnDone([&] {
    reg.reset();
    ran = true;
  });
  // The cancel runs on another thread so that this one can give up after a bound.
  auto done = std::async(std::launch::async, [c = cancel] { c(); });
  if (done.wait_for(seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the callback waited for itself";
    // A future from std::async waits for its thread in its destructor, so returning normally would
    // hang here; leaving the process at once avoids that.
    std::_Exit(1);
  }
  EXPECT_TRUE(ran);
  EXPECT_FALSE(reg);
}

}  // namespace
}  // namespace orvane::base
