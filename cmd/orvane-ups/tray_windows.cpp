// The notification-area icon through the shell: a hidden top-level window
// owns the icon, its menu and the message loop, all on one thread.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <array>

#include "cmd/orvane-ups/tray.h"
#include "cmd/orvane-ups/tray_windows.h"
#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/sysdir/sysdir.h"
#include "internal/winsec/prompt.h"
#include "internal/winsec/wide.h"

namespace orvane::cmd {

namespace {

constexpr UINT kIconID = 1;
constexpr UINT kCallback = WM_APP + 1;
constexpr UINT kTipChanged = WM_APP + 2;
constexpr UINT kOpenItem = 1;
constexpr UINT kExitItem = 2;
constexpr UINT_PTR kRetryTimer = 1;
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full 64-bit notify-icon record");

std::wstring wide(const std::string& s) {
  auto w = winsec::Widen(s);
  return w ? *w : std::wstring();
}

class shellTray;
shellTray* g_tray = nullptr;  // the one window of this process

class shellTray final : public trayPlatform {
 public:
  shellTray(notifyCall shell, UINT retry_ms) : shell_(shell), retryMs_(retry_ms) {}
  ~shellTray() override {
    const HICON shared = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
    for (HICON h : icons_)
      if (h && h != shared) DestroyIcon(h);
  }

  bool LockSession() override {
    base::Handle h(CreateMutexW(nullptr, FALSE, L"Local\\DuraraRAVTray"));
    if (h.Valid() && GetLastError() == ERROR_ALREADY_EXISTS) return false;
    mutex_ = std::move(h);  // none: go on without it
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
    for (trayLook look : {trayLook::well, trayLook::battery, trayLook::off})
      icons_[static_cast<size_t>(look)] = loadTrayIcon(look);
    add();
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
    d.hIcon = icons_[static_cast<size_t>(t_->look())];
    const std::wstring tip = wide(t_->tip());
    const size_t n = std::min<size_t>(tip.size(), std::size(d.szTip) - 1);
    std::copy_n(tip.begin(), n, d.szTip);
    return d;
  }

  // Adds the icon with the current tip and look. When the shell does not
  // take it (Explorer has not made the taskbar yet, or is restarting), a
  // timer tries again until it does; "TaskbarCreated" tries at once.
  void add() {
    NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    if (shell_(NIM_ADD, &d)) {
      shown_ = true;
      KillTimer(hwnd_, kRetryTimer);
      return;
    }
    shown_ = false;
    SetTimer(hwnd_, kRetryTimer, retryMs_, nullptr);
  }

  // The tip and the look as the poll chose them; an icon that is not there
  // is added with them.
  void change() {
    if (!shown_) return add();
    NOTIFYICONDATAW d = data(NIF_ICON | NIF_TIP);
    if (!shell_(NIM_MODIFY, &d)) add();
  }

  void open() const {
    // The address would show the program that holds the port: what to do
    // about it instead, as the installer said it.
    if (const std::string advice = t_->advice(); !advice.empty()) {
      winsec::Tell(advice, true);
      return;
    }
    openCommand c = openDashboard(t_->dashboard());
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(c.program.c_str(), c.line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      const base::Handle process(pi.hProcess), thread(pi.hThread);  // not waited for
    }
  }

  void menu() const {
    HMENU m = CreatePopupMenu();
    if (!m) return;
    const trayWordMap words = t_->words();
    const std::wstring openText = wide(trayWord(words, "tray.open"));
    const std::wstring exitText = wide(trayWord(words, "tray.exit"));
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
        KillTimer(hwnd, kRetryTimer);
        NOTIFYICONDATAW d = self->data(0);
        self->shell_(NIM_DELETE, &d);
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
      case WM_TIMER:
        if (wp == kRetryTimer) self->add();
        return 0;
      case kCallback:
        if (LOWORD(lp) == WM_LBUTTONUP) self->open();
        if (LOWORD(lp) == WM_RBUTTONUP) self->menu();
        return 0;
      case kTipChanged:
        self->change();
        return 0;
      default:
        if (self->taskbarCreated_ != 0 && msg == self->taskbarCreated_) {
          // Explorer came back: the icon is added again with the current tip.
          self->add();
          return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  notifyCall shell_;
  UINT retryMs_;
  base::Handle mutex_;
  tray* t_ = nullptr;
  HWND hwnd_ = nullptr;
  std::array<HICON, 3> icons_{};
  bool shown_ = false;  // the shell took the icon
  UINT taskbarCreated_ = 0;
};

}  // namespace

HICON loadTrayIcon(trayLook look) {
  const int want = GetSystemMetrics(SM_CXSMICON);
  if (auto image = pickIcon(trayIconFile(look), want)) {
    std::string bytes(*image);
    HICON h = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(bytes.data()), static_cast<DWORD>(bytes.size()), TRUE,
                                       0x00030000, want, want, LR_DEFAULTCOLOR);
    if (h) return h;
  }
  return LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
}

openCommand openDashboard(const std::string& address) {
  // The system folder as Windows reports it: SystemRoot is the user's to set.
  const std::wstring program = wide(sysdir::System32()) + L"\\rundll32.exe";
  return {program, L"\"" + program + L"\" url.dll,FileProtocolHandler " + wide(address)};
}

std::unique_ptr<trayPlatform> shellTrayPlatform(notifyCall shell, UINT retry_ms) {
  return std::make_unique<shellTray>(shell, retry_ms);
}

std::unique_ptr<trayPlatform> hostTrayPlatform() { return shellTrayPlatform(Shell_NotifyIconW, 2000); }

}  // namespace orvane::cmd
