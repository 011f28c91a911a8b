// The pre-shutdown program on Windows: file facts and the security
// descriptor from the one handle that is read, and cmd.exe in a job object
// that ends everything it started when the time limit is reached.
#include <windows.h>

#include <vector>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/hook/hook.h"
#include "internal/winsec/security.h"
#include "internal/winsec/wide.h"

namespace orvane::hook {

namespace {

constexpr DWORD kKillGraceMillis = 2000;

base::Error LastError(const std::string& op) { return winsec::SystemError(op, GetLastError()); }

// An inheritable handle on the null device.
HANDLE NullDevice(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

class WindowsSystem final : public System {
 public:
  base::Result<File> Read(const std::string& path) override {
    auto wide = winsec::WidePath(path);
    if (!wide) return base::Fail(wide.error());
    // The link itself is opened, never its target, so that a link is seen.
    base::Handle f(CreateFileW(wide->c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f.Valid()) return base::Fail(LastError("open " + path));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.Get(), &info)) return base::Fail(LastError("stat " + path));
    File out;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        GetFileType(f.Get()) != FILE_TYPE_DISK) {
      return base::Fail(base::Error::Wrap("read " + path + ": not a regular file", {base::ErrNotRegular}));
    }
    out.Info.Link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1;
    auto d = winsec::DescribeHandle(f.Get());
    if (!d) return base::Fail(base::Errorf("reading the permissions of %s: %w", path, d.error()));
    out.Info.Security = std::move(*d);
    if (out.Info.Link) return out;
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(f.Get(), buf, sizeof buf, &n, nullptr)) return base::Fail(LastError("read " + path));
      if (n == 0) break;
      out.Data.append(buf, n);
      if (static_cast<int64_t>(out.Data.size()) > kMaxFileBytes) {
        return base::Fail(base::Error::Wrap(base::Format("read %s: larger than %d bytes", path, kMaxFileBytes),
                                            {base::ErrTooLarge}));
      }
    }
    return out;
  }

  uint32_t Account() override { return 0; }

  base::Result<std::string> AccountSid() override { return winsec::ProcessUser(); }

  base::SteadyTime Now() override { return std::chrono::steady_clock::now(); }

  base::Result<int> Shell(const std::string& command, const base::Context& ctx) override {
    auto wcmd = winsec::Widen(command);
    if (!wcmd) return base::Fail(base::Errorf("hook: %w", wcmd.error()));
    const std::wstring exe = winsec::SystemFolder() + L"\\cmd.exe";
    // Handed over exactly so: cmd /s takes everything between the first and
    // the last quote as the command.
    std::wstring line = L"cmd.exe /d /s /c \"" + *wcmd + L"\"";

    // No kill-on-close limit: a helper the program leaves running at a
    // normal end goes on; only the time limit ends what is left.
    base::Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.Valid()) return base::Fail(LastError("hook: CreateJobObject"));
    base::Handle in(NullDevice(GENERIC_READ)), out(NullDevice(GENERIC_WRITE));
    if (!in.Valid() || !out.Valid()) return base::Fail(LastError("hook: open NUL"));

    // Only the two null-device handles pass to the interpreter.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attrs(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return base::Fail(LastError("hook: InitializeProcThreadAttributeList"));
    }
    HANDLE inherit[2] = {in.Get(), out.Get()};
    bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                            nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = in.Get();
    si.StartupInfo.hStdOutput = out.Get();
    si.StartupInfo.hStdError = out.Get();
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi{};
    BOOL started = listed && CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                            CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                                                CREATE_UNICODE_ENVIRONMENT,
                                            nullptr, nullptr, &si.StartupInfo, &pi);
    base::Error startErr = started ? base::Error() : LastError("hook: start cmd.exe");
    DeleteProcThreadAttributeList(list);
    if (!started) return base::Fail(startErr);
    base::Handle process(pi.hProcess), thread(pi.hThread);
    // In the job before it runs, so that nothing it starts escapes.
    if (!AssignProcessToJobObject(job.Get(), process.Get())) {
      base::Error err = LastError("hook: AssignProcessToJobObject");
      TerminateProcess(process.Get(), 1);
      return base::Fail(err);
    }
    ResumeThread(thread.Get());

    base::Handle wake(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!wake.Valid()) {
      TerminateJobObject(job.Get(), 1);
      return base::Fail(LastError("hook: CreateEvent"));
    }
    bool exited = false;
    {
      HANDLE w = wake.Get();
      auto reg = ctx.OnDone([w] { SetEvent(w); });
      HANDLE waits[2] = {process.Get(), wake.Get()};
      DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      exited = r == WAIT_OBJECT_0;
    }
    if (!exited) {
      TerminateJobObject(job.Get(), 1);
      if (WaitForSingleObject(process.Get(), kKillGraceMillis) != WAIT_OBJECT_0) {
        return base::Fail(base::Error::New("hook: the program did not end after it was killed"));
      }
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.Get(), &code)) return base::Fail(LastError("hook: GetExitCodeProcess"));
    return static_cast<int>(code);
  }
};

}  // namespace

System& OS() {
  static WindowsSystem sys;
  return sys;
}

base::Error closeToOthers(const std::string& path) {
  base::Result<bool> elevated = winsec::Elevated();
  if (!elevated) return elevated.error();
  // The account names the owner too: SYSTEM when the service saves.
  base::Result<std::string> sid = winsec::ProcessUser();
  if (!sid) return sid.error();
  return winsec::SetProtectedList(path, privateSDDL(*elevated, *sid));
}

}  // namespace orvane::hook
