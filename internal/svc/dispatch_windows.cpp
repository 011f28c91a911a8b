// windows.h first: tlhelp32.h needs its types.
#include <windows.h>

#include <tlhelp32.h>

#include <cwctype>
#include <mutex>

#include "internal/base/handle_windows.h"
#include "internal/svc/dispatch.h"
#include "internal/svc/svc.h"
#include "internal/winsec/wide.h"

namespace orvane::svc {

// handler.h writes these values as plain numbers, with no windows.h; a mismatch fails the build
// here, before a control could be misread.
static_assert(kControlTaken == NO_ERROR && kControlNotImplemented == ERROR_CALL_NOT_IMPLEMENTED);
static_assert(kControlStop == SERVICE_CONTROL_STOP && kControlInterrogate == SERVICE_CONTROL_INTERROGATE &&
              kControlShutdown == SERVICE_CONTROL_SHUTDOWN && kControlPreshutdown == SERVICE_CONTROL_PRESHUTDOWN);

namespace {

// The dispatcher calls back into plain functions: what they share lives here,
// set by Run before the dispatcher starts.
struct Served {
  Handler::Body body;
  Requests requests;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  std::mutex mu;
  Status current;  // mu
};
Served* g_served = nullptr;

// Passed to Execute as its send, and used once more for the stopped status. The status is stored
// before the system hears of it, so a later OnControl copies the new one; the lock ends before the
// system call.
void Report(const Status& s) {
  {
    std::lock_guard lock(g_served->mu);
    g_served->current = s;
  }
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = static_cast<DWORD>(s.state);
  st.dwControlsAccepted = s.accepts;
  st.dwWin32ExitCode = s.exit_code;
  st.dwServiceSpecificExitCode = s.specific_code;
  st.dwCheckPoint = s.checkpoint;
  st.dwWaitHint = s.wait_hint_ms;
  SetServiceStatus(g_served->status_handle, &st);
}

// Queues the request and returns without waiting for its effect; Execute acts on it in
// ServiceMain's thread. The status is copied on arrival, so an interrogate is answered with what
// held then. A pause (2) gets 120 and is not queued.
DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID) {
  if (!Handles(control)) return kControlNotImplemented;
  Status now;
  {
    std::lock_guard lock(g_served->mu);
    now = g_served->current;
  }
  g_served->requests.Push({control, now});
  return kControlTaken;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  auto name = winsec::Widen(kServiceName);
  if (!name) return;
  // Must come before Execute, whose first act is a Report that needs the handle. Controls arriving
  // from here on wait in requests until Execute takes them.
  g_served->status_handle = RegisterServiceCtrlHandlerExW(name->c_str(), OnControl, nullptr);
  if (!g_served->status_handle) return;
  Handler h(g_served->body, base::SystemClock());
  Report(h.Execute(g_served->requests, Report));
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Wine puts every process, services included, in session 1: there the parent
// alone tells a service.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

bool IsService() {
  DWORD session = 1;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
  // Windows runs services in session 0, so another session settles it without walking the
  // processes.
  if (session != 0 && !UnderWine()) return false;
  const base::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.Valid()) return false;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD self = GetCurrentProcessId(), parent = 0;
  bool found = false;
  std::wstring parent_name;
  for (BOOL ok = Process32FirstW(snap.Get(), &e); ok; ok = Process32NextW(snap.Get(), &e)) {
    if (e.th32ProcessID == self) {
      parent = e.th32ParentProcessID;
      found = true;
    }
  }
  // A second walk, since the parent may be listed ahead of its child: with services.exe at 700
  // seen before this process at 4120, the first walk has passed it by the time parent is known.
  if (found) {
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap.Get(), &e); ok; ok = Process32NextW(snap.Get(), &e)) {
      if (e.th32ProcessID == parent) parent_name = e.szExeFile;
    }
  }
  return found && Lower(parent_name) == L"services.exe";
}

base::Error Run(Handler::Body body) {
  Served served;
  served.body = std::move(body);
  g_served = &served;
  auto name = winsec::Widen(kServiceName);
  if (!name) return name.error();
  // The table points into name, which must live until the dispatcher returns; the null entry ends
  // the table.
  SERVICE_TABLE_ENTRYW table[] = {{name->data(), ServiceMain}, {nullptr, nullptr}};
  BOOL ok = StartServiceCtrlDispatcherW(table);
  DWORD code = GetLastError();
  g_served = nullptr;
  if (!ok) return winsec::SystemError("StartServiceCtrlDispatcherW", code);
  return {};
}

}  // namespace orvane::svc
