// The notification-area icon through the shell: a hidden top-level window
// owns the icon, its menu and the message loop, all on one thread.
#include <windows.h>
#include <shellapi.h>

#include <atomic>

#include "cmd/orvane-ups/icon.h"
#include "cmd/orvane-ups/tray.h"
#include "cmd/orvane-ups/tray_windows.h"
#include "internal/base/format.h"
#include "internal/winsec/wide.h"

namespace orvane::cmd {

namespace {

constexpr UINT kIconID = 1;
constexpr UINT kCallback = WM_APP + 1;
constexpr UINT kTipChanged = WM_APP + 2;
constexpr UINT kOpenItem = 1;
constexpr UINT kExitItem = 2;
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full 64-bit notify-icon record");

std::wstring wide(const std::string& s) {
  auto w = winsec::Widen(s);
  return w ? *w : std::wstring();
}

class shellTray;
shellTray* g_tray = nullptr;  // the one window of this process

class shellTray final : public trayPlatform {
 public:
  ~shellTray() override {
    if (mutex_) CloseHandle(mutex_);
  }

  bool LockSession() override {
    HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\DuraraRAVTray");
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(h);
      return false;
    }
    mutex_ = h;  // none: go on without it
    return true;
  }

  base::Error Run(tray& t) override {
    t_ = &t;
    g_tray = this;
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(0, nullptr, &self)) return winsec::SystemError("GetModuleHandleExW", GetLastError());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = self;
    wc.lpszClassName = L"DuraraRAVTray";
    (void)RegisterClassExW(&wc);
    // A hidden top-level window, not message-only: it also hears the
    // broadcast that the taskbar was made again.
    hwnd_ = CreateWindowExW(0, L"DuraraRAVTray", L"Orvane UPS", 0, 0, 0, 0, 0, nullptr, nullptr, self, nullptr);
    if (!hwnd_) {
      return base::Errorf("the icon's window could not be made: %w",
                          winsec::SystemError("CreateWindowExW", GetLastError()));
    }
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    icon_ = loadTrayIcon();
    NOTIFYICONDATAW add = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    (void)Shell_NotifyIconW(NIM_ADD, &add);
    t.ready();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return {};
  }

  void TipChanged() override {
    if (hwnd_) PostMessageW(hwnd_, kTipChanged, 0, 0);
  }

 private:
  NOTIFYICONDATAW data(UINT flags) const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof(d);
    d.hWnd = hwnd_;
    d.uID = kIconID;
    d.uFlags = flags;
    d.uCallbackMessage = kCallback;
    d.hIcon = icon_;
    const std::wstring tip = wide(t_->tip());
    const size_t n = std::min<size_t>(tip.size(), std::size(d.szTip) - 1);
    std::copy_n(tip.begin(), n, d.szTip);
    return d;
  }

  void open() const {
    wchar_t root[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    std::wstring dir = (n > 0 && n < MAX_PATH) ? std::wstring(root, n) : std::wstring(L"C:\\Windows");
    std::wstring program = dir + L"\\System32\\rundll32.exe";
    std::wstring line = L"\"" + program + L"\" url.dll,FileProtocolHandler " + wide(t_->base());
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }

  void menu() const {
    HMENU m = CreatePopupMenu();
    if (!m) return;
    const std::wstring openText = wide(trayWord(t_->words(), "tray.open"));
    const std::wstring exitText = wide(trayWord(t_->words(), "tray.exit"));
    AppendMenuW(m, MF_STRING, kOpenItem, openText.c_str());
    AppendMenuW(m, MF_STRING, kExitItem, exitText.c_str());
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(hwnd_);
    TrackPopupMenu(m, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, hwnd_, nullptr);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(m);
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    shellTray* self = g_tray;
    if (!self || !self->hwnd_) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_DESTROY: {
        NOTIFYICONDATAW d = self->data(0);
        Shell_NotifyIconW(NIM_DELETE, &d);
        PostQuitMessage(0);
        return 0;
      }
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_COMMAND:
        if (LOWORD(wp) == kOpenItem) self->open();
        if (LOWORD(wp) == kExitItem) DestroyWindow(hwnd);
        return 0;
      case kCallback:
        if (LOWORD(lp) == WM_LBUTTONUP) self->open();
        if (LOWORD(lp) == WM_RBUTTONUP) self->menu();
        return 0;
      case kTipChanged: {
        NOTIFYICONDATAW d = self->data(NIF_TIP);
        Shell_NotifyIconW(NIM_MODIFY, &d);
        return 0;
      }
      default:
        if (self->taskbarCreated_ != 0 && msg == self->taskbarCreated_) {
          // Explorer came back: the icon is added again with the current tip.
          NOTIFYICONDATAW d = self->data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
          Shell_NotifyIconW(NIM_ADD, &d);
          return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  HANDLE mutex_ = nullptr;
  tray* t_ = nullptr;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbarCreated_ = 0;
};

}  // namespace

HICON loadTrayIcon() {
  const int want = GetSystemMetrics(SM_CXSMICON);
  if (auto image = pickIcon(programIcon(), want)) {
    std::string bytes(*image);
    HICON h = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(bytes.data()), static_cast<DWORD>(bytes.size()), TRUE,
                                       0x00030000, want, want, LR_DEFAULTCOLOR);
    if (h) return h;
  }
  return LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
}

std::unique_ptr<trayPlatform> hostTrayPlatform() { return std::make_unique<shellTray>(); }

}  // namespace orvane::cmd
