// The tray's icon as Windows made it: each look's image for the small-icon
// size, pixel for pixel, not the system's generic one; the window over a
// notification area that refuses the icon at first, and the address it opens.
#include "cmd/orvane-ups/tray_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "cmd/orvane-ups/icon.h"
#include "cmd/orvane-ups/install.h"
#include "cmd/orvane-ups/tray.h"
#include "internal/base/clock.h"
#include "internal/base/eventually_test.h"
#include "internal/winsec/wide.h"

namespace orvane::cmd {
namespace {

using base::testing::Eventually;

// The icon's colours as bottom-up BGRA rows, the rows' order in the icon
// file; empty when they cannot be read.
std::vector<uint8_t> Pixels(HICON icon, int side) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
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
  if (rows != side) return {};
  return got;
}

// The colours of the look's image in its icon file.
std::vector<uint8_t> FilePixels(trayLook look, int side) {
  auto image = pickIcon(trayIconFile(look), side);
  if (!image || image->size() < 40 + static_cast<size_t>(side) * side * 4) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(image->data()) + 40;
  return {p, p + static_cast<size_t>(side) * side * 4};
}

TEST(TrayIconWindows, EachLookIsItsImageForTheSmallIconSize) {
  const int side = GetSystemMetrics(SM_CXSMICON);
  ASSERT_GT(side, 0);
  for (trayLook look : {trayLook::well, trayLook::battery, trayLook::off}) {
    SCOPED_TRACE(trayLookName(look));
    auto image = pickIcon(trayIconFile(look), side);
    ASSERT_TRUE(image);
    // The file's images are square; a bitmap image's width is at byte 4.
    ASSERT_EQ(static_cast<unsigned char>((*image)[0]), 40) << "not a bitmap image for " << side << " pixels";
    ASSERT_EQ(static_cast<unsigned char>((*image)[4]), side);
    HICON icon = loadTrayIcon(look);
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(icon, LoadIconW(nullptr, MAKEINTRESOURCEW(32512))) << "the generic application icon";
    const std::vector<uint8_t> got = Pixels(icon, side), want = FilePixels(look, side);
    DestroyIcon(icon);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.size(), want.size());
    int differing = 0;
    for (size_t i = 0; i < got.size(); ++i) differing += got[i] != want[i];
    EXPECT_EQ(differing, 0) << "of " << got.size() << " bytes";
  }
  EXPECT_EQ(programIcon(), trayIconFile(trayLook::well));
}

// A notification area that refuses the first additions, as one does while
// Explorer has not made the taskbar yet; what the window asked of it.
struct Shell {
  std::mutex mu;
  int refuse = 0;  // additions still refused
  struct Call {
    DWORD message;
    std::wstring tip;
    std::vector<uint8_t> pixels;
    bool taken;
  };
  std::vector<Call> calls;
  int side = 0;

  size_t count(DWORD message, bool taken) {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (const auto& c : calls) n += c.message == message && c.taken == taken;
    return n;
  }
  Call last(DWORD message) {
    std::lock_guard lock(mu);
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->message == message && it->taken) return *it;
    return {};
  }
};
Shell g_shell;

BOOL WINAPI FakeNotify(DWORD message, PNOTIFYICONDATAW d) {
  std::lock_guard lock(g_shell.mu);
  const bool taken = message != NIM_ADD || g_shell.refuse-- <= 0;
  g_shell.calls.push_back(
      {message, d->szTip, (d->uFlags & NIF_ICON) ? Pixels(d->hIcon, g_shell.side) : std::vector<uint8_t>{}, taken});
  return taken ? TRUE : FALSE;
}

TEST(TrayWindow, AnIconTheShellRefusesIsAddedOnceItTakesItAndEachLookIsShown) {
  g_shell.side = GetSystemMetrics(SM_CXSMICON);
  g_shell.refuse = 3;
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  std::mutex mu;
  bool answered = false;
  agentState state;
  tray t(
      [] {
        return tray::settings{{{"tray.online", "On mains."}, {"tray.stopped", "Stopped."}}, 8765, ""};
      },
      [&](int64_t, agentState* s) {
        std::lock_guard lock(mu);
        *s = state;
        return answered;
      },
      clock);
  auto p = shellTrayPlatform(FakeNotify, 20);
  std::ostringstream err;
  int code = -1;
  std::jthread running([&] { code = runTray(*p, t, err); });
  // A test that ends early closes the window, so that the command ends and
  // the test fails instead of waiting for it.
  struct closedAtEnd {
    ~closedAtEnd() {
      if (HWND w = FindWindowW(L"DuraraRAVTray", L"Orvane UPS")) PostMessageW(w, WM_CLOSE, 0, 0);
    }
  } closed;

  // Refused three times, then taken: the first poll's tip and look are shown.
  ASSERT_TRUE(Eventually([] { return g_shell.count(NIM_ADD, true) == 1; }));
  EXPECT_EQ(g_shell.count(NIM_ADD, false), 3u);
  ASSERT_TRUE(Eventually([] {
    return g_shell.last(NIM_ADD).tip == L"Orvane UPS: Stopped." ||
           g_shell.last(NIM_MODIFY).tip == L"Orvane UPS: Stopped.";
  }));
  ASSERT_TRUE(Eventually([&] { return clock.Sleepers() >= 1; }));

  // The agent answers on mains: the tip and the emblem of all well.
  {
    std::lock_guard lock(mu);
    answered = true;
    ups::Snapshot snap;
    snap.Battery.ChargeUnknown = true;
    state.version = "1.0.0";
    state.link = "ok";
    state.ups = snap;
  }
  clock.Advance(kTrayPoll);
  ASSERT_TRUE(Eventually([] { return g_shell.last(NIM_MODIFY).tip == L"Orvane UPS: On mains."; }));
  EXPECT_EQ(g_shell.last(NIM_MODIFY).pixels, FilePixels(trayLook::well, g_shell.side));

  // Explorer made the taskbar again: the icon is added again as it is now.
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  HWND w = FindWindowW(L"DuraraRAVTray", L"Orvane UPS");
  ASSERT_NE(w, nullptr);
  PostMessageW(w, created, 0, 0);
  ASSERT_TRUE(Eventually([] { return g_shell.count(NIM_ADD, true) == 2; }));
  EXPECT_EQ(g_shell.last(NIM_ADD).tip, L"Orvane UPS: On mains.");
  EXPECT_EQ(g_shell.last(NIM_ADD).pixels, FilePixels(trayLook::well, g_shell.side));

  PostMessageW(w, WM_CLOSE, 0, 0);
  running.join();
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_EQ(g_shell.count(NIM_DELETE, true), 1u);
}

// The longest text of a window's "Static" children: a message box's text.
std::wstring BoxText(HWND box) {
  std::wstring best;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(child, cls, 16);
        if (std::wstring(cls) != L"Static") return TRUE;
        std::wstring text(static_cast<size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
        auto& kept = *reinterpret_cast<std::wstring*>(out);
        if (text.size() > kept.size()) kept = text;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&best));
  return best;
}

// The service runs with its dashboard kept off the port: a click shows the
// installer's advice in a box, and never opens the address, which would
// show the program that holds it.
TEST(TrayWindow, AClickWhileTheDashboardHasNoPortShowsTheAdvice) {
  g_shell.side = GetSystemMetrics(SM_CXSMICON);
  g_shell.refuse = 0;
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  tray t([] { return tray::settings{{{"tray.noPort", "No port {port}."}}, 8770, "C:\\ProgramData\\DuraraRAV"}; },
         [](int64_t, agentState*) { return false; }, clock, [] { return true; });
  auto p = shellTrayPlatform(FakeNotify, 20);
  std::ostringstream err;
  int code = -1;
  std::jthread running([&] { code = runTray(*p, t, err); });
  struct closedAtEnd {
    ~closedAtEnd() {
      if (HWND b = FindWindowW(L"#32770", L"Orvane UPS")) PostMessageW(b, WM_CLOSE, 0, 0);
      if (HWND w = FindWindowW(L"DuraraRAVTray", L"Orvane UPS")) PostMessageW(w, WM_CLOSE, 0, 0);
    }
  } closed;
  ASSERT_TRUE(Eventually([] {
    return g_shell.last(NIM_ADD).tip == L"Orvane UPS: No port 8770." ||
           g_shell.last(NIM_MODIFY).tip == L"Orvane UPS: No port 8770.";
  }));
  HWND w = FindWindowW(L"DuraraRAVTray", L"Orvane UPS");
  ASSERT_NE(w, nullptr);
  PostMessageW(w, WM_APP + 1, 0, WM_LBUTTONUP);  // the icon clicked
  HWND box = nullptr;
  ASSERT_TRUE(Eventually([&] { return (box = FindWindowW(L"#32770", L"Orvane UPS")) != nullptr; }));
  const auto advice = winsec::Widen(noDashboardTexts(8770, "C:\\ProgramData\\DuraraRAV").first);
  ASSERT_TRUE(advice);
  std::wstring crlf;  // the same with Windows' line ends
  for (wchar_t c : *advice) crlf += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
  const std::wstring shown = BoxText(box);
  EXPECT_TRUE(shown == *advice || shown == crlf) << shown.size() << " characters";
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Eventually([] { return FindWindowW(L"#32770", L"Orvane UPS") == nullptr; }));
  PostMessageW(w, WM_CLOSE, 0, 0);
  running.join();
  EXPECT_EQ(code, 0) << err.str();
}

TEST(TrayWindow, OpensTheDashboardWithTheSystemFoldersProgram) {
  wchar_t system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  // SystemRoot is the user's to set: the program comes from the system
  // folder as Windows reports it, whatever the variable says.
  wchar_t was[MAX_PATH] = {};
  const DWORD had = GetEnvironmentVariableW(L"SystemRoot", was, MAX_PATH);
  SetEnvironmentVariableW(L"SystemRoot", L"C:\\Users\\Public\\Planted");
  openCommand c = openDashboard("http://localhost:8765/");
  SetEnvironmentVariableW(L"SystemRoot", had > 0 && had < MAX_PATH ? was : nullptr);
  EXPECT_EQ(c.program, std::wstring(system, n) + L"\\rundll32.exe");
  EXPECT_EQ(c.line, L"\"" + c.program + L"\" url.dll,FileProtocolHandler http://localhost:8765/");
}

}  // namespace
}  // namespace orvane::cmd
