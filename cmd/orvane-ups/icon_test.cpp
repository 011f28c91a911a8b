// The program's icon file as the build makes it: its four images, their
// formats, and that each shows the same round emblem the right way round.
#include "cmd/orvane-ups/icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cmd/orvane-ups/tray.h"
#include "internal/webfile/tree.h"

namespace orvane::cmd {
namespace {

uint32_t le(std::string_view s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

struct Rgba {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;  // top-down RGBA rows
  const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(size_t{y} * w + x) * 4]; }
};

Rgba decodePng(std::string_view bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Rgba out;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return out;
  img.format = PNG_FORMAT_RGBA;
  out.px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) {
    png_image_free(&img);
    return {};
  }
  out.w = img.width;
  out.h = img.height;
  return out;
}

// A 32-bit icon bitmap: bottom-up BGRA rows after the 40-byte header.
Rgba decodeBitmap(std::string_view bmp, uint32_t side) {
  Rgba out{side, side, std::vector<uint8_t>(size_t{side} * side * 4)};
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      const size_t from = 40 + (size_t{side - 1 - y} * side + x) * 4;
      uint8_t* to = &out.px[(size_t{y} * side + x) * 4];
      to[0] = static_cast<uint8_t>(bmp[from + 2]);
      to[1] = static_cast<uint8_t>(bmp[from + 1]);
      to[2] = static_cast<uint8_t>(bmp[from]);
      to[3] = static_cast<uint8_t>(bmp[from + 3]);
    }
  }
  return out;
}

// How far an image is from the source, as the mean difference per channel
// of a 4 by 4 grid of cells' average colours (alpha-weighted): a faithful
// downscale keeps each cell's average, however it samples.
double distance(const Rgba& img, const Rgba& src) {
  constexpr uint32_t kGrid = 4;
  auto cells = [](const Rgba& m) {
    std::vector<double> out(kGrid * kGrid * 4, 0.0);
    for (uint32_t y = 0; y < m.h; ++y) {
      for (uint32_t x = 0; x < m.w; ++x) {
        const uint8_t* p = m.at(x, y);
        double* c = &out[((y * kGrid / m.h) * kGrid + x * kGrid / m.w) * 4];
        for (int i = 0; i < 3; ++i) c[i] += p[i] * p[3] / 255.0;
        c[3] += p[3];
      }
    }
    for (double& v : out) v /= static_cast<double>(m.w) * m.h / (kGrid * kGrid);
    return out;
  };
  const auto a = cells(img), b = cells(src);
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

struct Entry {
  uint32_t side;
  std::string_view image;
};

std::vector<Entry> entries(std::string_view file) {
  std::vector<Entry> out;
  for (uint32_t i = 0; i < le(file, 4, 2); ++i) {
    const size_t at = 6 + size_t{i} * 16;
    const uint32_t w = static_cast<unsigned char>(file[at]);
    out.push_back({w == 0 ? 256 : w, file.substr(le(file, at + 12, 4), le(file, at + 8, 4))});
  }
  return out;
}

TEST(ProgramIcon, HoldsThreeBitmapsAndAPngOfTheWantedSizes) {
  const std::string_view file = programIcon();
  ASSERT_GE(file.size(), 6u + 4 * 16);
  EXPECT_EQ(le(file, 0, 2), 0u);
  EXPECT_EQ(le(file, 2, 2), 1u);  // an icon, not a cursor
  ASSERT_EQ(le(file, 4, 2), 4u);

  const struct {
    uint32_t side;
    bool png;
  } want[] = {{16, false}, {32, false}, {48, false}, {256, true}};
  size_t end = 6 + 4 * 16;  // the images follow the directory, one after another
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].side);
    const size_t at = 6 + i * 16;
    EXPECT_EQ(static_cast<unsigned char>(file[at]), want[i].side & 0xff);
    EXPECT_EQ(static_cast<unsigned char>(file[at + 1]), want[i].side & 0xff);
    EXPECT_EQ(le(file, at + 4, 2), 1u);   // planes
    EXPECT_EQ(le(file, at + 6, 2), 32u);  // bits per pixel
    const uint32_t size = le(file, at + 8, 4), offset = le(file, at + 12, 4);
    ASSERT_EQ(offset, end);
    ASSERT_LE(size_t{offset} + size, file.size());
    end = size_t{offset} + size;
    const std::string_view image = file.substr(offset, size);
    const uint32_t side = want[i].side;
    Rgba px;
    if (want[i].png) {
      ASSERT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
      px = decodePng(image);
      ASSERT_EQ(px.w, 256u);
      ASSERT_EQ(px.h, 256u);
    } else {
      const uint32_t maskRow = (side + 31) / 32 * 4;
      ASSERT_EQ(size, 40 + side * side * 4 + maskRow * side);
      EXPECT_EQ(le(image, 0, 4), 40u);
      EXPECT_EQ(le(image, 4, 4), side);
      EXPECT_EQ(le(image, 8, 4), 2 * side);  // the colours and the mask
      EXPECT_EQ(le(image, 12, 2), 1u);
      EXPECT_EQ(le(image, 14, 2), 32u);
      EXPECT_EQ(le(image, 16, 4), 0u);  // uncompressed
      // The mask is set exactly where the colours are wholly transparent.
      px = decodeBitmap(image, side);
      const size_t mask = 40 + size_t{side} * side * 4;
      for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
          const bool set =
              (static_cast<unsigned char>(image[mask + (side - 1 - y) * maskRow + x / 8]) >> (7 - x % 8)) & 1;
          ASSERT_EQ(set, px.at(x, y)[3] == 0) << x << "," << y;
        }
      }
    }
    // Every size is the round emblem: the four corners are clear, the
    // middle is not.
    const std::pair<uint32_t, uint32_t> corners[] = {{0, 0}, {side - 1, 0}, {0, side - 1}, {side - 1, side - 1}};
    for (auto [x, y] : corners) EXPECT_EQ(px.at(x, y)[3], 0) << x << "," << y;
    EXPECT_EQ(px.at(side / 2, side / 2)[3], 255);
  }
  EXPECT_EQ(end, file.size());
}

// Each size against the web app's favicon, the emblem the small images are
// made from: the large image, drawn on its own, must show the same picture,
// so that a large icon view shows what the taskbar does.
TEST(ProgramIcon, EachImageShowsTheEmblemUpright) {
  const auto emblem = webfile::BuiltIn()->ReadFile("icons/favicon.png");
  ASSERT_TRUE(emblem);
  const Rgba src = decodePng(*emblem);
  ASSERT_GT(src.w, 0u);
  for (const Entry& e : entries(programIcon())) {
    SCOPED_TRACE(e.side);
    const Rgba img = e.side == 256 ? decodePng(e.image) : decodeBitmap(e.image, e.side);
    ASSERT_EQ(img.w, e.side);
    // Upside down, or with red and blue swapped, the same image is far off.
    Rgba flipped = img, swapped = img;
    for (uint32_t y = 0; y < img.h; ++y) {
      std::copy_n(img.at(0, img.h - 1 - y), img.w * 4, &flipped.px[size_t{y} * img.w * 4]);
    }
    for (size_t p = 0; p < swapped.px.size(); p += 4) std::swap(swapped.px[p], swapped.px[p + 2]);
    const double d = distance(img, src);
    // Measured: the small images within 0.05 of the source, the large one
    // (drawn on its own, not scaled from it) within 0.41; flipped or
    // swapped, each over 3.5 off.
    EXPECT_LT(d, e.side == 256 ? 1.0 : 0.5);
    EXPECT_GT(distance(flipped, src), 2.0);
    EXPECT_GT(distance(swapped, src), 2.0);
  }
}

TEST(ProgramIcon, TheTrayPicksTheImageOfEachSize) {
  const std::string_view file = programIcon();
  const auto all = entries(file);
  ASSERT_EQ(all.size(), 4u);
  const struct {
    int64_t want;
    size_t entry;
  } cases[] = {{16, 0}, {17, 1}, {32, 1}, {40, 2}, {48, 2}, {64, 3}, {512, 3}};
  for (const auto& c : cases) {
    auto got = pickIcon(file, c.want);
    ASSERT_TRUE(got) << c.want;
    EXPECT_EQ(got->data(), all[c.entry].image.data()) << c.want;
    EXPECT_EQ(got->size(), all[c.entry].image.size()) << c.want;
  }
}

}  // namespace
}  // namespace orvane::cmd
