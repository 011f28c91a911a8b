#include "internal/base/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::base {
namespace {

TEST(BaseNames, LetterCaseIsASCIIOnly) {
  struct Case {
    std::string in, lower, upper, first;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"Content-Length", "content-length", "CONTENT-LENGTH", "content-Length"},
      {"@[`{", "@[`{", "@[`{", "@[`{"},  // the bytes around the letters
      {"AZaz09", "azaz09", "AZAZ09", "aZaz09"},
      // Other bytes stay: Đ (C4 90), a Latin-1 À (C0), a NUL.
      {"Điện", "Điện", "ĐIệN", "Điện"},
      {"\xC0x", "\xC0x", "\xC0X", "\xC0x"},
      {std::string("A\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3), std::string("a\0B", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Lower(c.in), c.lower);
    EXPECT_EQ(Upper(c.in), c.upper);
    EXPECT_EQ(LowerFirst(c.in), c.first);
    EXPECT_TRUE(EqualFold(c.in, c.lower));
    EXPECT_TRUE(EqualFold(c.upper, c.in));
  }
}

TEST(BaseNames, EqualFoldComparesEveryByte) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"chunked", "CHUNKED", true},
      {"chunked", "chunke", false},
      {"chunked", "chunkex", false},
      {"@", "`", false},        // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"Đ", "đ", false},        // not ASCII
      {"\xC0", "\xE0", false},  // the case bit of Latin-1 is no case here
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(BaseNames, PathNamesResolveDotsByName) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(PathNames("a/./b//c", "/", false), (V{"a", "b", "c"}));
  EXPECT_EQ(PathNames("a\\b/../c", "/\\", false), (V{"a", "c"}));
  EXPECT_EQ(PathNames("../../a", "/", false), (V{"a"}));
  EXPECT_EQ(PathNames("../../a", "/", true), (V{"..", "..", "a"}));
  EXPECT_EQ(PathNames("a/../../b", "/", true), (V{"..", "b"}));
  EXPECT_EQ(PathNames("", "/", true), V{});
}

}  // namespace
}  // namespace orvane::base
