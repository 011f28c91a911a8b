// The tray's icon as Windows made it: the program icon's image for the
// small-icon size, pixel for pixel, not the system's generic one.
#include "cmd/orvane-ups/tray_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cmd/orvane-ups/icon.h"
#include "cmd/orvane-ups/tray.h"

namespace orvane::cmd {
namespace {

TEST(TrayIconWindows, IsTheProgramIconsImageForTheSmallIconSize) {
  const int side = GetSystemMetrics(SM_CXSMICON);
  ASSERT_GT(side, 0);
  auto image = pickIcon(programIcon(), side);
  ASSERT_TRUE(image);
  // The file's images are square; a bitmap image's width is at byte 4.
  ASSERT_EQ(static_cast<unsigned char>((*image)[0]), 40) << "not a bitmap image for " << side << " pixels";
  ASSERT_EQ(static_cast<unsigned char>((*image)[4]), side);

  HICON icon = loadTrayIcon();
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(icon, LoadIconW(nullptr, MAKEINTRESOURCEW(32512))) << "the generic application icon";
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof bm, &bm));
  EXPECT_EQ(bm.bmWidth, side);
  EXPECT_EQ(bm.bmHeight, side);

  // Read back as bottom-up BGRA, the rows' order in the icon file.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = side;
  bi.bmiHeader.biHeight = side;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> got(static_cast<size_t>(side) * side * 4);
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, info.hbmColor, 0, side, got.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  ASSERT_EQ(rows, side);

  const auto* want = reinterpret_cast<const uint8_t*>(image->data()) + 40;
  int differing = 0;
  for (size_t i = 0; i < got.size(); ++i) differing += got[i] != want[i];
  EXPECT_EQ(differing, 0) << "of " << got.size() << " bytes";
}

}  // namespace
}  // namespace orvane::cmd
