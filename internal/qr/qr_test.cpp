/*
 * Checks the encoder from the outside in three stages: version, size and fixed patterns read
 * straight from Modules, then the PNG header and data URL, and last the whole path from text to
 * picture and back through zbarimg. Each test encodes its own texts and shares no state with the
 * others. ASSERT guards a result before it is dereferenced, while EXPECT lets the remaining
 * comparisons run. Data placement and masking are covered only by the zbarimg round trip.
 */
#include "internal/qr/qr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/encoding.h"

namespace orvane::qr {
namespace {

TEST(Encode, ChoosesTheSmallestVersionThatFits) {
  // The lengths come in pairs around a capacity limit: 14 bytes still fit version 1 and 15 need
  // version 2, likewise 26 and 27, 180 and 181. 213 is the most that version 10 takes.
  struct Case {
    size_t bytes;
    int version;
  } cases[] = {
      {0, 1}, {14, 1}, {15, 2}, {26, 2}, {27, 3}, {180, 9}, {181, 10}, {213, 10},
  };
  for (const auto& c : cases) {
    auto code = Encode(std::string(c.bytes, 'a'));
    ASSERT_TRUE(code) << c.bytes;
    EXPECT_EQ(code->Version, c.version) << c.bytes << " bytes";
    EXPECT_EQ(code->Size, 4 * c.version + 17);
    ASSERT_EQ(code->Modules.size(), static_cast<size_t>(code->Size));
    for (const auto& row : code->Modules) EXPECT_EQ(row.size(), static_cast<size_t>(code->Size));
  }
}

TEST(Encode, RefusesTextsBeyondVersionTen) {
  auto code = Encode(std::string(214, 'a'));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().Text(), "qr: more than 213 bytes");
}

// From version 7 both version blocks carry the version in their top six bits.
TEST(Encode, VersionInformationFromVersionSeven) {
  struct Case {
    size_t bytes;
    int version;
  } cases[] = {{106, 6}, {107, 7}, {150, 8}, {200, 10}};
  for (const auto& c : cases) {
    auto code = Encode(std::string(c.bytes, 'x'));
    ASSERT_TRUE(code);
    ASSERT_EQ(code->Version, c.version);
    // Version 6 has no version blocks, so its modules there are ordinary ones; the case only pins
    // the boundary between 106 and 107 bytes.
    if (c.version < 7) continue;
    int n = code->Size;
    uint32_t right = 0, below = 0;
    // Bit i, lowest first, sits at row i / 3 and column n - 11 + i % 3, and the lower block is its
    // transpose. In version 7, n is 45, so bit 17 is at row 5, column 36.
    for (int i = 0; i < 18; ++i) {
      right |= static_cast<uint32_t>(code->Modules[i / 3][n - 11 + i % 3]) << i;
      below |= static_cast<uint32_t>(code->Modules[n - 11 + i % 3][i / 3]) << i;
    }
    EXPECT_EQ(right, below);
    EXPECT_EQ(right >> 12, static_cast<uint32_t>(c.version));
  }
}

TEST(Encode, FinderPatternsAndDarkModule) {
  auto code = Encode("hello");
  ASSERT_TRUE(code);
  const auto& m = code->Modules;
  int n = code->Size;
  // Walks right from each finder's centre: dark core, light ring, dark border.
  for (auto [cx, cy] : {std::pair{3, 3}, std::pair{n - 4, 3}, std::pair{3, n - 4}}) {
    EXPECT_TRUE(m[cy][cx]);
    EXPECT_TRUE(m[cy][cx + 1]);
    EXPECT_FALSE(m[cy][cx + 2]);
    EXPECT_TRUE(m[cy][cx + 3]);
  }
  EXPECT_TRUE(m[n - 8][8]);
}

TEST(PNG, SizeAndDataURL) {
  auto code = Encode("a");
  ASSERT_TRUE(code);
  auto png = code->PNG(6);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG integers are big-endian. The width starts at byte 16, after the 8-byte signature and the
  // header chunk's 4-byte length and 4-byte type; the height follows at 20.
  auto be32 = [&](size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(png->data() + at);
    return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  };
  EXPECT_EQ(be32(16), 174);  // width: (21 + 8) * 6
  EXPECT_EQ(be32(20), 174);
  EXPECT_EQ((*png)[24], 1);  // bit depth
  EXPECT_EQ((*png)[25], 3);  // palette colour
  auto url = code->DataURL(6);
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url->substr(0, prefix.size()), prefix);
  auto back = base::DecodeBase64(url->substr(prefix.size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *png);
}

// A real decoder reads back the exact bytes, across versions and masks.
TEST(PNG, ZbarReadsBackTheText) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
  const std::string texts[] = {
      "",
      "https://relay.example/#pair=abcdefghijklmnopqrstuvwxyz.0123456789abcdefghijklmnop",
      "http://192.168.1.20:8765/",
      "Điện lưới mất — ắc quy còn 80%",
      std::string(150, 'Q') + "tail",
      std::string(213, 'z'),
  };
  auto dir = std::filesystem::temp_directory_path() /
             ("qr-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const auto& text : texts) {
    if (text.empty()) continue;  // zbar reports nothing for an empty symbol
    auto code = Encode(text);
    ASSERT_TRUE(code);
    auto png = code->PNG(4);
    ASSERT_TRUE(png);
    auto file = dir / ("code" + std::to_string(n++) + ".png");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // zbarimg opens it.
    std::ofstream(file, std::ios::binary) << *png;
    std::string cmd = "zbarimg --quiet --raw -Sbinary '" + file.string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << "version " << code->Version;
    // zbarimg ends its raw output with a newline that is not part of the symbol.
    if (!out.empty() && out.back() == '\n' && text.back() != '\n') out.pop_back();
    EXPECT_EQ(out, text) << "version " << code->Version << " mask " << code->Mask;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::qr
