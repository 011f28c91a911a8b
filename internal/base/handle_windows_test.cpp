// The handle owner against the real system (run under Wine in CI): it
// closes what it holds exactly once, hands it over on a move or Release,
// and takes either of the system's "no handle" values as none, however it
// got it.
#include <windows.h>

#include <utility>

#include <gtest/gtest.h>

#include "internal/base/handle_windows.h"

namespace orvane::base::handle_test {

bool Open(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != 0;
}

HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(Handle, ClosesWhatItHoldsOnceWhereverItWent) {
  HANDLE raw = NewEvent();
  ASSERT_NE(raw, nullptr);
  {
    Handle a(raw);
    Handle b(std::move(a));
    EXPECT_FALSE(a.Valid());
    Handle c;
    c = std::move(b);
    EXPECT_EQ(c.Get(), raw);
    EXPECT_TRUE(Open(raw));
  }
  EXPECT_FALSE(Open(raw));

  // Release hands it over unclosed; Close reports the close and leaves none.
  HANDLE kept = Handle(NewEvent()).Release();
  ASSERT_TRUE(Open(kept));
  Handle d(kept);
  EXPECT_TRUE(d.Close());
  EXPECT_FALSE(d.Valid());
  EXPECT_FALSE(Open(kept));
  EXPECT_TRUE(d.Close());  // nothing left to close is no failure
}

TEST(Handle, EitherNoHandleValueIsNone) {
  for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SCOPED_TRACE(none == nullptr ? "nullptr" : "INVALID_HANDLE_VALUE");
    Handle made(none);
    EXPECT_FALSE(made.Valid());
    // A call that writes the value through Put on failure leaves none too.
    Handle put;
    *put.Put() = none;
    EXPECT_FALSE(put.Valid());
    EXPECT_EQ(put.Release(), nullptr);
    *put.Put() = none;
    EXPECT_TRUE(put.Close());
  }
}

}  // namespace orvane::base::handle_test
