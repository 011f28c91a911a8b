#include "cmd/orvane-ups/console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/utf8.h"

namespace orvane::cmd {
namespace {

TEST(Console, TheSinkGetsWholeCharactersAtLineEndsAndFlushes) {
  const std::string text = "Mất điện lưới\nĐã tắt máy an toàn 🔋\n";
  // Every way of cutting the text in two writes, at every byte.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::vector<std::string> got;
    {
      utf8Buf buf([&got](std::string_view b) {
        got.emplace_back(b);
        return true;
      });
      std::ostream os(&buf);
      os << text.substr(0, cut);
      os.flush();
      os << text.substr(cut);
      os.flush();
    }
    std::string all;
    for (const auto& g : got) {
      EXPECT_EQ(base::WholeUTF8(g), g.size()) << "a cut character handed on at " << cut;
      all += g;
    }
    EXPECT_EQ(all, text) << cut;
  }

  // Without a flush, a line goes on at its end and the rest waits.
  std::vector<std::string> got;
  utf8Buf buf([&got](std::string_view b) {
    got.emplace_back(b);
    return true;
  });
  std::ostream os(&buf);
  os << "15:04:05 dashboard: " << "listening" << '\n' << "half";
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "15:04:05 dashboard: listening\n");
  // A long text without line ends goes on before its end, never cut.
  os << std::string(5000, 'a') << "\xE1\xBB";
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "half" + std::string(5000, 'a'));
  os << "\x87 xong\n";
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], "\xE1\xBB\x87 xong\n");
}

TEST(Console, TheRestGoesOnAtTheEndAndAFailedWriteShows) {
  std::string got;
  {
    utf8Buf buf([&got](std::string_view b) {
      got += b;
      return true;
    });
    std::ostream os(&buf);
    os << "cut off \xE1\xBB";
  }
  EXPECT_EQ(got, "cut off \xE1\xBB");

  utf8Buf broken([](std::string_view) { return false; });
  std::ostream os(&broken);
  os << "lost\n";
  EXPECT_TRUE(os.bad());
}

}  // namespace
}  // namespace orvane::cmd
