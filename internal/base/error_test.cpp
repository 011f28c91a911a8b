/*
 * Checks that identity decides whether two errors are the same, that wrapping forms a tree which
 * Is searches to its full depth, and that absent errors vanish when others are combined. Each test
 * builds a few errors with New, Wrap or Join and questions Is, Text and Causes about them. No
 * state is shared, so the order of the tests does not matter.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(BaseError, EmptyMeansNoError) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "<nil>");
  EXPECT_TRUE(none.Causes().empty());
}

TEST(BaseError, IdentityIsTheValueNotTheText) {
  const Error a = Error::New("store: closed");
  const Error twin = Error::New("store: closed");
  const Error copy = a;
  EXPECT_TRUE(Is(a, a));
  EXPECT_TRUE(Is(copy, a));
  EXPECT_FALSE(Is(twin, a));  // same words, another error
  EXPECT_EQ(a.Text(), "store: closed");
}

TEST(BaseError, IsLooksThroughEveryLevelOfWrapping) {
  const Error sentinel = Error::New("file does not exist");
  const Error other = Error::New("other");
  Error inner = Error::Wrap("open /x: no such file", {sentinel});
  // The sentinel sits below the second cause, so a search that followed only first causes would
  // miss it.
  Error outer = Error::Wrap("store: open /x: no such file", {Error::New("unrelated"), inner});
  // Wrap takes the message as the whole text, so the caller must add the cause's words itself.
  Error top = Error::Wrap("agent: " + outer.Text(), {outer});
  struct Case {
    const char* name;
    Error err, target;
    bool is;
  };
  const Case cases[] = {
      {"deep cause", top, sentinel, true},
      {"middle level", top, inner, true},
      {"itself", top, top, true},
      {"not in the chain", top, other, false},
      {"cause does not contain its wrapper", inner, outer, false},
      {"no error is no error", Error(), Error(), true},
      {"an error is not no error", top, Error(), false},
      {"no error is not an error", Error(), sentinel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Is(c.err, c.target), c.is);
  }
  EXPECT_EQ(top.Text(), "agent: store: open /x: no such file");
}

TEST(BaseError, WrapDropsAbsentCauses) {
  const Error cause = Error::New("cause");
  Error e = Error::Wrap("outer", {Error(), cause, Error()});
  ASSERT_EQ(e.Causes().size(), 1u);
  EXPECT_TRUE(Is(e, cause));
  EXPECT_TRUE(Error::Wrap("alone", {}).Causes().empty());
  // An error without causes still has its own identity and message, which is what makes it true.
  EXPECT_TRUE(Error::Wrap("alone", {}));  // still an error
}

TEST(BaseError, JoinPrintsOneErrorPerLineAndKeepsEach) {
  const Error a = Error::New("step 3: copy failed");
  const Error b = Error::New("undo 2: service not removed");
  Error joined = Join({a, Error(), b});
  EXPECT_EQ(joined.Text(), "step 3: copy failed\nundo 2: service not removed");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_TRUE(Is(joined, b));
  // An empty list joins to no error, so a caller can collect errors over several steps and test
  // the result once.
  EXPECT_FALSE(Join({}));
  EXPECT_FALSE(Join({Error(), Error()}));
  Error single = Join({a});
  EXPECT_EQ(single.Text(), a.Text());
  EXPECT_TRUE(Is(single, a));
}

TEST(BaseError, ResultCarriesTheErrorUnchanged) {
  const Error sentinel = Error::New("bad");
  auto half = [&](int v) -> Result<int> {
    // 3 is odd and takes the error path; 4 passes and gives 2.
    if (v % 2 != 0) return Fail(sentinel);
    return v / 2;
  };
  ASSERT_TRUE(half(4));
  EXPECT_EQ(*half(4), 2);
  auto r = half(3);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), sentinel));
}

}  // namespace
}  // namespace orvane::base
