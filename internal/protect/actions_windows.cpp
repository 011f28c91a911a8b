// The protective actions' platform on Windows: message boxes on the desktops
// of the signed-in sessions through the Remote Desktop Services functions
// (bound from wtsapi32.dll on first use), and shutdown.exe from the system
// folder for power.
#include <windows.h>
// after windows.h, which it needs
#include <wtsapi32.h>

#include <mutex>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/protect/actions.h"
#include "internal/winsec/cmdline.h"
#include "internal/winsec/wide.h"

namespace orvane::protect {

namespace {

// An OK button, the warning icon, system-modal, brought to the foreground.
constexpr DWORD kMessageStyle = 0x11030;
constexpr DWORD kNoSession = 0xFFFFFFFF;

struct sessionCalls {
  using Enumerate = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW*, DWORD*);
  using Free = void(WINAPI*)(PVOID);
  using Send = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, DWORD, LPWSTR, DWORD, DWORD, DWORD, DWORD*, BOOL);
  Enumerate enumerate = nullptr;
  Free free = nullptr;
  Send send = nullptr;
  base::Error err;
};

template <typename F>
F bind(HMODULE lib, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

const sessionCalls& wts() {
  static const sessionCalls bound = [] {
    sessionCalls c;
    HMODULE lib = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!lib) {
      c.err = winsec::SystemError("load wtsapi32.dll", GetLastError());
      return c;
    }
    c.enumerate = bind<sessionCalls::Enumerate>(lib, "WTSEnumerateSessionsW");
    c.free = bind<sessionCalls::Free>(lib, "WTSFreeMemory");
    c.send = bind<sessionCalls::Send>(lib, "WTSSendMessageW");
    if (!c.enumerate || !c.free || !c.send) c.err = base::Error::New("wtsapi32.dll lacks the session functions");
    return c;
  }();
  return bound;
}

// Runs shutdown.exe directly with args and waits for it; a start failure or
// an exit code other than 0 is an error.
base::Error RunShutdown(const std::vector<std::string>& args) {
  const std::wstring exe = winsec::SystemFolder() + L"\\shutdown.exe";
  std::vector<std::string> argv{"shutdown.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string shown = winsec::CommandLine(argv);
  auto line = winsec::Widen(shown);
  if (!line) return base::Errorf("%s: %w", shown, line.error());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line->data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    return base::Errorf("start %s: %w", shown, winsec::SystemError("CreateProcess", GetLastError()));
  }
  const base::Handle process(pi.hProcess), thread(pi.hThread);
  DWORD code = 1;
  if (WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0) {
    return base::Errorf("wait for %s: %w", shown, winsec::SystemError("WaitForSingleObject", GetLastError()));
  }
  if (!GetExitCodeProcess(process.Get(), &code)) {
    return base::Errorf("%s: %w", shown, winsec::SystemError("GetExitCodeProcess", GetLastError()));
  }
  if (code != 0) return base::Errorf("%s: exit status %d", shown, static_cast<uint32_t>(code));
  return {};
}

class WindowsPlatform final : public Platform {
 public:
  base::Result<std::vector<Session>> Sessions() override {
    const sessionCalls& c = wts();
    if (c.err) return base::Fail(c.err);
    PWTS_SESSION_INFOW list = nullptr;
    DWORD count = 0;
    if (!c.enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) {
      return base::Fail(winsec::SystemError("WTSEnumerateSessions", GetLastError()));
    }
    std::vector<Session> out;
    for (DWORD i = 0; i < count; ++i)
      out.push_back(Session{list[i].SessionId, static_cast<uint32_t>(list[i].State), ""});
    c.free(list);
    return out;
  }

  std::optional<Session> ConsoleSession() override {
    DWORD id = WTSGetActiveConsoleSessionId();
    if (id == kNoSession) return std::nullopt;
    return Session{id, kSessionActive, ""};
  }

  base::Error Send(const Session& session, const std::string& title, const std::string& text,
                   int64_t timeout_seconds) override {
    const sessionCalls& c = wts();
    if (c.err) return c.err;
    auto wtitle = winsec::Widen(title);
    if (!wtitle) return wtitle.error();
    auto wtext = winsec::Widen(text);
    if (!wtext) return wtext.error();
    const DWORD timeout = timeout_seconds <= 0         ? 0
                          : timeout_seconds > MAXDWORD ? MAXDWORD
                                                       : static_cast<DWORD>(timeout_seconds);
    DWORD answer = 0;
    // Lengths in bytes, without the terminating zero; no waiting for the
    // answer, so the agent is never held up by a user.
    if (!c.send(WTS_CURRENT_SERVER_HANDLE, session.ID, wtitle->data(),
                static_cast<DWORD>(wtitle->size() * sizeof(wchar_t)), wtext->data(),
                static_cast<DWORD>(wtext->size() * sizeof(wchar_t)), kMessageStyle, timeout, &answer, FALSE)) {
      // Wine's stub fails without setting an error: say so rather than
      // "the operation completed successfully".
      DWORD code = GetLastError();
      if (code == 0) return base::Error::New("WTSSendMessage: failed without a system error (not supported here?)");
      return winsec::SystemError("WTSSendMessage", code);
    }
    return {};
  }

  base::Error Shutdown(const std::string& comment) override { return RunShutdown(shutdownArgs(comment)); }

  base::Error Hibernate() override { return RunShutdown({"/h"}); }
};

}  // namespace

// "u:6:12": the system's reason "Power Failure: Environment", so that the
// event log says why the computer went down.
std::vector<std::string> shutdownArgs(const std::string& comment) {
  return {"/s", "/f", "/t", "0", "/d", "u:6:12", "/c", comment};
}

std::shared_ptr<Platform> SystemPlatform(const SystemPaths&) { return std::make_shared<WindowsPlatform>(); }

}  // namespace orvane::protect
