// The installer's layer on Windows: the file, registry, process, shell and
// service calls the plans make.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>
// The interface has methods of these names; the header's A/W macros would
// rename them here only.
#undef RegDeleteValue
#undef RegDeleteKey

#include <algorithm>
#include <filesystem>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/u8path.h"
#include "internal/base/winfile.h"
#include "internal/install/path.h"
#include "internal/install/platform.h"
#include "internal/install/platform_shared.h"
#include "internal/svc/svc.h"
#include "internal/winsec/cmdline.h"
#include "internal/winsec/held.h"
#include "internal/winsec/inherit_windows.h"
#include "internal/winsec/prompt.h"
#include "internal/winsec/wide.h"

namespace orvane::install {

namespace {

// Text that Widen refuses comes out as an empty string, with no error of its own.
// DeleteTreeByHandle calls WidePath instead, so that it can report a path that does not convert.
std::wstring W(const std::string& s) { return winsec::Widen(s).value_or(std::wstring()); }

// Both "file not found" and "path not found" become ErrNotExist, so a caller has one error to test
// for something absent. It stays wrapped, and op is still in the text. Other codes keep the
// system's own meaning through SystemError.
base::Error sysErr(const std::string& op, DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return base::Errorf("%s: %w", op, base::ErrNotExist);
  return winsec::SystemError(op, code);
}

// Closes a registry key on every way out of a function. The handle is public so that the open and
// create calls can write into it; it stays null when they fail, and then nothing is closed. Not to
// be copied: two copies would close one handle twice.
class key {
 public:
  ~key() {
    if (h_) RegCloseKey(h_);
  }
  HKEY h_ = nullptr;
};

// The file calls. Like the other parts below it derives virtually from its interface, so that
// windowsPlatform can join the parts into one object. Failures go through sysErr where the system
// is called directly, so a missing path is ErrNotExist there.
class windowsFiles : public virtual Files {
 public:
  // Reads the entry's own attributes, so a link whose target is gone still exists here. A failure
  // of any kind, a refusal included, reads as absent.
  bool Exists(const std::string& path) override {
    return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  base::Result<std::string> ReadFile(const std::string& path) override { return base::ReadFile(path); }
  base::Result<std::string> ReadFileAtMost(const std::string& path, int64_t limit) override {
    return base::ReadFile(path, limit);
  }
  base::Result<int64_t> FileSize(const std::string& path) override { return base::FileSize(path); }
  // Replaces the content in place: CREATE_ALWAYS empties an existing file first, so a write that
  // fails midway leaves a shortened one. A share mode of 0 keeps others from opening it until it
  // is closed. The last argument of the interface has no use here.
  base::Error WriteFile(const std::string& path, const std::string& data, int) override {
    // What the installer makes names its owner: the settings copy lies in the
    // settings folder, which the service believes only when it is the
    // administrators' alone. An existing file keeps its owner and list.
    auto sec = base::NewSecurity::For(base::NewSecurity::Kind::kInherited);
    if (!sec) return base::Errorf("open %s: %w", path, sec.error());
    base::Handle f(CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes()),
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.Valid()) return sysErr("open " + path, GetLastError());
    for (size_t at = 0; at < data.size();) {
      DWORD put = 0;
      // One call takes a DWORD length, so larger data goes in pieces of at most 1 GiB: 2.5 GiB is
      // written as 1, 1 and 0.5. A write that reports success but moves 0 bytes ends in an error,
      // since the loop would otherwise never finish.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - at, 1u << 30));
      if (!::WriteFile(f.Get(), data.data() + at, chunk, &put, nullptr) || put == 0)
        return sysErr("write " + path, GetLastError());
      at += put;
    }
    // Closed by hand rather than by the destructor, so that a failure at the close is reported
    // too.
    if (!f.Close()) return sysErr("write " + path, GetLastError());
    return {};
  }
  // Leaves an empty file behind and returns its path; the handle is closed on return, and the
  // caller has to fill and remove the file.
  base::Result<std::string> CreateTemp(const std::string& dir, const std::string& prefix) override {
    auto sec = base::NewSecurity::For(base::NewSecurity::Kind::kInherited);
    if (!sec) return base::Fail(base::Errorf("create a temporary file in %s: %w", dir, sec.error()));
    for (int i = 0; i < 100; ++i) {
      // The process number keeps two processes apart, and i moves the name on even when the tick
      // count has not changed: at tick 5000 the first tries end in 5000, 5001, 5002.
      const std::string path = Join(dir, base::Format("%s%d-%d", prefix, GetCurrentProcessId(), GetTickCount() + i));
      base::Handle h(CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes()),
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (h.Valid()) return path;
      // CREATE_NEW never opens a file that is already there, so only a name already taken is worth
      // another try. Any other error, such as a missing folder, would come back each time.
      if (GetLastError() != ERROR_FILE_EXISTS) return base::Fail(sysErr("create " + path, GetLastError()));
    }
    return base::Fail(base::Errorf("create a temporary file in %s: too many tries", dir));
  }
  base::Error MakeDirs(const std::string& path) override { return base::MakeDirs(path); }
  // Replaces an existing file at the target. Without MOVEFILE_COPY_ALLOWED a move to another
  // volume fails instead of becoming a copy.
  base::Error Rename(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(W(from).c_str(), W(to).c_str(), MOVEFILE_REPLACE_EXISTING))
      return sysErr("rename " + from, GetLastError());
    return {};
  }
  // Removes one entry; a folder must be empty, and DeleteTree is there for full ones. An absent
  // path is an error here (ErrNotExist), while DeleteTree takes it as done.
  base::Error Remove(const std::string& path) override {
    const std::wstring w = W(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return sysErr("remove " + path, GetLastError());
    // A directory link (junction or symbolic link) is removed as the link
    // itself; RemoveDirectory never touches its target.
    BOOL ok = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
    if (!ok) return sysErr("remove " + path, GetLastError());
    return {};
  }
  base::Error DeleteTree(const std::string& path) override { return DeleteTreeByHandle(path); }
  // Gives full paths, sorted, of the direct entries only. An error partway stops the loop and
  // fails the whole call, so a caller never takes part of a folder for all of it.
  base::Result<std::vector<std::string>> List(const std::string& dir) override {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base::U8Path(dir), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(base::PathText(it->path()));
    if (ec) return base::Fail(base::Errorf("list %s: %s", dir, ec.message()));
    std::sort(out.begin(), out.end());
    return out;
  }
  base::Result<winsec::Entry> Inspect(const std::string& path) override { return winsec::Inspect(path); }
  // The folder's owner is this process's: the Administrators for the
  // installer, SYSTEM for the service.
  base::Error CreateFolder(const std::string& path) override {
    auto owner = base::ThisOwnerSDDL();
    if (!owner) return owner.error();
    return winsec::CreateFolder(path, winsec::FolderSDDL(*owner));
  }
  // Puts on an existing folder the same list that CreateFolder gives a new one, for the same
  // owner.
  base::Error LockFolder(const std::string& path) override {
    auto owner = base::ThisOwnerSDDL();
    if (!owner) return owner.error();
    return winsec::SetProtectedList(path, winsec::FolderSDDL(*owner));
  }
  // Only records the request, which the system carries out at the next start. It needs
  // administrator rights, and a folder goes then only if it is empty by that time, so its content
  // has to be marked before it.
  base::Error DeleteAtReboot(const std::string& path) override {
    if (!MoveFileExW(W(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
      return sysErr("mark " + path + " for the restart", GetLastError());
    return {};
  }
  base::Result<std::unique_ptr<HeldFile>> Hold(const std::string& path) override { return winsec::Hold(path); }
};

// Values under HKEY_LOCAL_MACHINE. Each call asks for the 64-bit view, so a 32-bit and a 64-bit
// build read and write the same keys; dropping the flag in one method would make it miss what the
// others wrote.
class windowsRegistry : public virtual Registry {
 public:
  base::Result<std::string> RegString(const std::string& k, const std::string& name) override {
    key h;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(k).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &h.h_);
    if (rc != ERROR_SUCCESS) return base::Fail(sysErr("open " + k, rc));
    wchar_t buf[4096];
    // Holds one character back for the terminator set below, because stored text need not end in
    // one. At most 8190 of the 8192 bytes are filled, so the index is at most 4095, the last in
    // buf. A longer value fails with the system's error and is not cut.
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    rc = RegQueryValueExW(h.h_, W(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (rc != ERROR_SUCCESS) return base::Fail(sysErr("read " + name, rc));
    // REG_EXPAND_SZ is refused as well: nothing here would expand the variables in it.
    if (type != REG_SZ) return base::Fail(base::Errorf("read %s: not a text", name));
    buf[size / sizeof(wchar_t)] = 0;
    auto text = winsec::Narrow(buf);
    if (!text) return base::Fail(text.error());
    return *text;
  }
  // Shared by the two setters. The create call opens the key when it exists and otherwise makes
  // it, along with any missing parents. size counts bytes, not characters.
  base::Error setValue(const std::string& k, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
    key h;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(k).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              &h.h_, nullptr);
    if (rc != ERROR_SUCCESS) return sysErr("create " + k, rc);
    rc = RegSetValueExW(h.h_, W(name).c_str(), 0, type, data, size);
    if (rc != ERROR_SUCCESS) return sysErr("write " + name, rc);
    return {};
  }
  base::Error RegSetString(const std::string& k, const std::string& name, const std::string& value) override {
    const std::wstring v = W(value);
    // The size takes in the terminator, as REG_SZ asks: "abc" is stored as (3 + 1) * 2 = 8 bytes.
    return setValue(k, name, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                    static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
  base::Error RegSetDword(const std::string& k, const std::string& name, uint32_t value) override {
    DWORD v = value;
    return setValue(k, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  // A key or value that is already gone counts as deleted, so an uninstall can be run again after
  // it stopped halfway.
  base::Error RegDeleteValue(const std::string& k, const std::string& name) override {
    key h;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(k).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &h.h_);
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return sysErr("open " + k, rc);
    rc = ::RegDeleteValueW(h.h_, W(name).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return sysErr("delete " + name, rc);
    return {};
  }
  // Deletes a key only when it has no subkeys, which must go first. A missing key is success.
  base::Error RegDeleteKey(const std::string& k) override {
    LONG rc = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, W(k).c_str(), KEY_WOW64_64KEY, 0);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return sysErr("delete " + k, rc);
    return {};
  }
};

class windowsProcesses : public virtual Processes {
 public:
  uint32_t SelfPid() override { return GetCurrentProcessId(); }
  // Finds the processes whose program is the very file at path, this one left out. The image name
  // narrows the list, then the volume serial and file index decide, so other spellings of the path
  // (short names, letter case, links to a folder) still match. A process that may not be opened is
  // passed over without an error.
  base::Result<std::vector<uint32_t>> Running(const std::string& path) override {
    std::vector<uint32_t> out;
    // An access of 0 is enough to read the file's identity and does not clash with whoever has it
    // open, a running program included.
    base::Handle file(CreateFileW(W(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // A file that cannot be opened, for instance because it is absent, gives an empty list and not
    // a failure.
    if (!file.Valid()) return out;
    BY_HANDLE_FILE_INFORMATION want{};
    BOOL have = GetFileInformationByHandle(file.Get(), &want);
    file.Reset();
    if (!have) return out;
    base::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.Valid()) return base::Fail(sysErr("snapshot", GetLastError()));
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    const std::wstring name = W(Base(path));
    for (BOOL more = Process32FirstW(snap.Get(), &pe); more; more = Process32NextW(snap.Get(), &pe)) {
      if (pe.th32ProcessID == GetCurrentProcessId() || _wcsicmp(pe.szExeFile, name.c_str()) != 0) continue;
      base::Handle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID));
      if (!proc.Valid()) continue;
      // Room for the longest path Windows allows. len goes in as the capacity and comes back as
      // the length without the terminator, hence the resize.
      std::wstring image(32768, L'\0');
      DWORD len = static_cast<DWORD>(image.size());
      BOOL got = QueryFullProcessImageNameW(proc.Get(), 0, image.data(), &len);
      if (!got) continue;
      image.resize(len);
      base::Handle f(CreateFileW(image.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (!f.Valid()) continue;
      BY_HANDLE_FILE_INFORMATION info{};
      BOOL ok = GetFileInformationByHandle(f.Get(), &info);
      if (ok && info.dwVolumeSerialNumber == want.dwVolumeSerialNumber && info.nFileIndexHigh == want.nFileIndexHigh &&
          info.nFileIndexLow == want.nFileIndexLow)
        out.push_back(pe.th32ProcessID);
    }
    return out;
  }
  base::Error Terminate(uint32_t pid) override {
    // SYNCHRONIZE is what allows the wait below; PROCESS_TERMINATE alone would make it fail at
    // once.
    base::Handle proc(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!proc.Valid()) return sysErr("open process", GetLastError());
    base::Error err;
    // TerminateProcess only starts the end. The wait, up to 5 s, gives the system time to let go
    // of the program's file before a caller replaces or deletes it; running out of time is not
    // reported.
    if (!TerminateProcess(proc.Get(), 0)) err = sysErr("terminate", GetLastError());
    else WaitForSingleObject(proc.Get(), 5000);
    return err;
  }
  // Lets later OpenProcess calls reach processes of other accounts, so it belongs before Running
  // and Terminate. It can only switch on a privilege the token already has; without it, or on any
  // failure, nothing is said and those calls reach fewer processes.
  void EnableDebugPrivilege() override {
    base::Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) return;
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &tp.Privileges[0].Luid))
      AdjustTokenPrivileges(token.Get(), FALSE, &tp, 0, nullptr, nullptr);
  }
  // Compares the file name alone, extension included and letter case ignored, and counts this
  // process too, unlike Running. When no snapshot can be taken the answer is false.
  bool ProcessNamed(const std::string& name) override {
    base::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.Valid()) return false;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    bool found = false;
    const std::wstring w = W(name);
    for (BOOL more = Process32FirstW(snap.Get(), &pe); more && !found; more = Process32NextW(snap.Get(), &pe))
      found = _wcsicmp(pe.szExeFile, w.c_str()) == 0;
    return found;
  }
  // Runs the program with the single argument "version" and returns what it printed on both output
  // streams. Only exit code 0 gives a result; a failed start, a silence past the limit or another
  // code is an error, and the output is dropped.
  base::Result<std::string> RunVersion(const std::string& path) override {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    base::Handle rd, wr;
    if (!CreatePipe(rd.Put(), wr.Put(), &sa, 0)) return base::Fail(sysErr("pipe", GetLastError()));
    // Both ends were made inheritable by sa. The reading end stays here alone: if the child held
    // it too, closing rd below would not break the pipe for a child still writing.
    SetHandleInformation(rd.Get(), HANDLE_FLAG_INHERIT, 0);
    // The program gets the pipe's end and nothing else this process could
    // hand on: an installer run by the service holds its listening sockets.
    STARTUPINFOEXW si{};
    // Has to live until CreateProcessW has returned, since si points to the list it keeps. The
    // list works only with handle inheritance set to TRUE in that call, and
    // EXTENDED_STARTUPINFO_PRESENT is what makes the system look for it.
    winsec::InheritOnly only({wr.Get()});
    if (base::Error e = only.Attach(si)) return base::Fail(base::Errorf("start %s: %w", path, e));
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdOutput = wr.Get();
    si.StartupInfo.hStdError = wr.Get();
    si.StartupInfo.hStdInput = nullptr;
    std::wstring line = W(winsec::CommandLine({path, "version"}));
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(W(path).c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi);
    // Taken before wr is closed, as closing a handle may overwrite the last error.
    const DWORD startErr = ok ? 0 : GetLastError();
    // The child's copy is now the only writer: the pipe ends when it does.
    wr.Reset();
    if (!ok) return base::Fail(sysErr("start " + path, startErr));
    const base::Handle process(pi.hProcess), thread(pi.hThread);
    std::string out;
    // The difference of two tick counts is unsigned and so right across the wrap: a start at
    // 0xFFFFFF00 and a reading of 0x100 give 0x200, or 512 ms.
    const DWORD start = GetTickCount();
    bool timedOut = false;
    for (;;) {
      // Looks before it reads, because a read on an empty pipe would block and the time limit
      // below would never be checked.
      DWORD avail = 0;
      if (!PeekNamedPipe(rd.Get(), nullptr, 0, nullptr, &avail, nullptr)) break;  // the writer closed
      if (avail > 0) {
        char buf[4096];
        DWORD got = 0;
        if (!::ReadFile(rd.Get(), buf, sizeof buf, &got, nullptr) || got == 0) break;
        // Past the cap the output is still read but thrown away, so the child does not stall on a
        // full pipe. The test comes before the append, so out can end a little over: 65535 bytes
        // plus a full read of 4096 make 69631.
        if (out.size() < 65536) out.append(buf, got);
        continue;
      }
      if (GetTickCount() - start > 10000) {
        timedOut = true;
        break;
      }
      // Serves as the pause between looks. Once the process has ended, a second look catches what
      // it wrote after the first; only an empty pipe ends the loop, otherwise the next round reads
      // the rest.
      if (WaitForSingleObject(process.Get(), 50) == WAIT_OBJECT_0) {
        PeekNamedPipe(rd.Get(), nullptr, 0, nullptr, &avail, nullptr);
        if (avail == 0) break;
      }
    }
    // A program still writing gets a broken pipe rather than a full one.
    rd.Reset();
    // Starts as a failure, so an exit code that cannot be read is not taken for success. A program
    // that closed its output but still runs after the 5 s wait gives STILL_ACTIVE (259), which is
    // refused as well.
    DWORD code = 1;
    if (timedOut) TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), 5000);
    GetExitCodeProcess(process.Get(), &code);
    // Comes before the exit code: the program was ended with code 1 just above, and the message
    // would otherwise blame that code instead of the silence.
    if (timedOut) return base::Fail(base::Errorf("%s version: no answer within 10 s", path));
    if (code != 0) return base::Fail(base::Errorf("%s version: exit code %d", path, code));
    return out;
  }
  // Takes a finished command line, so quoting is the caller's task, and the program's name should
  // be its first word as usual. The new process gets no handles from this one, and its own process
  // group keeps this console's Ctrl+C from it.
  base::Error StartHidden(const std::string& program, const std::string& command_line,
                          const std::string& workdir) override {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    // CreateProcessW may write into the command line, so it needs a buffer of its own and not a
    // constant text.
    std::wstring line = W(command_line);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(W(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, W(workdir).c_str(), &si, &pi))
      return sysErr("start " + program, GetLastError());
    const base::Handle process(pi.hProcess), thread(pi.hThread);  // not waited for
    return {};
  }
  // Unlike StartHidden it quotes the arguments itself, puts the program first as its own argument
  // 0, and leaves the window as the program wants it.
  base::Error Start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workdir) override {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring line = W(winsec::CommandLine(all));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(W(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, W(workdir).c_str(), &si,
                        &pi))
      return sysErr("start " + program, GetLastError());
    const base::Handle process(pi.hProcess), thread(pi.hThread);  // not waited for
    return {};
  }
};

class windowsService : public virtual Service {
 public:
  base::Error StopService() override { return svc::Control().Stop(); }
  base::Error StartService() override { return svc::Control().Start(); }
  base::Error InstallService(const std::string& program, const std::vector<std::string>& args) override {
    return svc::Control().Install(program, args);
  }
  // A state that cannot be read counts as installed, so a failed query does not lead a caller to
  // skip the service.
  bool ServiceInstalled() override {
    auto state = svc::Control().State();
    return !state || *state != "not-installed";
  }
  // Anything but "not-installed" and "stopped" counts as running, a state on the way between and
  // an unreadable one included.
  bool ServiceRunning() override {
    auto state = svc::Control().State();
    return !state || (*state != "not-installed" && *state != "stopped");
  }
  base::Error UninstallService() override { return svc::Control().Uninstall(); }
  std::string RestartPolicy() override { return svc::RestartPolicy(); }
};

class windowsPrompts : public virtual Prompts {
 public:
  bool Elevated() override { return winsec::Elevated().value_or(false); }
  // Starts this same program again with args and administrator rights, waits for it without a
  // limit, and returns its exit code. The caller's own process stays as it was and has only to
  // pass the code on.
  base::Result<int> Elevate(const std::vector<std::string>& args) override {
    std::wstring self(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return base::Fail(sysErr("the program's own path", GetLastError()));
    self.resize(n);
    const std::wstring params = W(winsec::CommandLine(args));
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    // Without this flag the shell hands back no process, and there would be nothing to wait for.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    sei.lpVerb = L"runas";
    sei.lpFile = self.c_str();
    sei.lpParameters = params.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) {
      DWORD code = GetLastError();
      // The code for a prompt the user turned down. It is wrapped as ErrAdminRequired, so a caller
      // can tell a refusal from a start that failed.
      if (code == ERROR_CANCELLED) return base::Fail(base::Errorf("%w: they were not granted", ErrAdminRequired));
      return base::Fail(sysErr("start with administrator rights", code));
    }
    // The shell may report success and still give no process handle, so that is checked apart.
    if (!sei.hProcess) return base::Fail(base::Error::New("the copy with administrator rights did not start"));
    const base::Handle process(sei.hProcess);
    WaitForSingleObject(process.Get(), INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.Get(), &code);
    return static_cast<int>(code);
  }
  void HideConsole() override { FreeConsole(); }
  bool OwnsConsole() override { return winsec::OwnsConsole(); }
  bool Ask(const std::string& text) override { return winsec::Ask(text); }
  void Tell(const std::string& text, bool warning) override { winsec::Tell(text, warning); }
  base::Error Open(const std::string& address, const std::string& workdir) override {
    auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", W(address).c_str(), nullptr, W(workdir).c_str(), SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed as a handle: above 32 is success, and 32 or less is
    // the reason for the failure.
    if (r <= 32) return base::Errorf("open %s: the shell answered %d", address, static_cast<int>(r));
    return {};
  }
};

// Has no code of its own: each part brings the methods of one interface. A new method in an
// interface needs its override in the matching part, or this class turns abstract and
// SystemPlatform no longer compiles.
class windowsPlatform final : public Platform,
                              public systemFolders,
                              public windowsFiles,
                              public windowsRegistry,
                              public windowsProcesses,
                              public windowsService,
                              public systemFirewall,
                              public windowsPrompts {};


// mingw-w64 hides these behind a version test it gets wrong: the class is
// the system's number 21 (Windows 10 1607 on), its flags as documented.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
// Has the layout the system expects for this information class, a single DWORD of flags; its size
// is passed along with it, so nothing may be added.
struct dispositionEx {
  DWORD Flags;
};
constexpr DWORD kDispositionDelete = 0x1, kDispositionPosix = 0x2, kDispositionIgnoreReadOnly = 0x10;

// ntdll is in every process from its start and never looked for on the
// disk: its two calls are taken from it rather than imported, so that the
// program's imports stay Windows' known DLLs.
struct ntCalls {
  using createFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                      ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  using statusToError = ULONG(NTAPI*)(NTSTATUS);
  // Both stay null when ntdll or the export is not found; purge::open tests them before it calls.
  createFile create = nullptr;
  statusToError error = nullptr;
  // The lookup happens once, on first use, and the language makes that first use thread-safe.
  // GetModuleHandleW takes no reference, so there is nothing to release.
  static const ntCalls& Get() {
    static const ntCalls calls = [] {
      ntCalls c;
      HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
      if (ntdll == nullptr) return c;
      c.create = reinterpret_cast<createFile>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
      c.error = reinterpret_cast<statusToError>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
      return c;
    }();
    return calls;
  }
};

// Attributes that may be set on a file or folder; the rest are the system's.
constexpr DWORD kSettable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Refusing no kind of sharing lets the walk open an entry that others have open, as long as they
// in turn allow deletion.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Deleting, reading and clearing attributes, and listing a folder.
constexpr ACCESS_MASK kPurgeAccess =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;

// The walk of DeleteTreeByHandle.
class purge {
 public:
  explicit purge(const std::function<void(const std::string&)>& listed) : listed_(listed) {}

  // The entry that h holds, opened without following a link; path names it
  // in errors.
  void Entry(base::Handle h, const std::string& path) {
    // Depth first: a folder's content goes before the folder, which can be deleted only when
    // empty. h is owned here and closed on return, so each child's handle is closed before its
    // parent is deleted.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &tag, sizeof tag))
      return failed(sysErr("read " + path, GetLastError()));
    // Only what the handle holds counts: whatever the listing said, a
    // reparse point is never entered.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      contents(h.Get(), path);
    // The plain deletion further down refuses a read-only entry, so the attribute goes first. If
    // it cannot be cleared, the entry is left and the error noted.
    if (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) {
      FILE_BASIC_INFO basic{};  // times of zero are left as they are
      basic.FileAttributes = tag.FileAttributes & kSettable;
      // Zero would mean "leave the attributes as they are". Read-only with hidden becomes hidden
      // alone, but read-only by itself masks to 0 and needs NORMAL to be cleared.
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      if (!SetFileInformationByHandle(h.Get(), FileBasicInfo, &basic, sizeof basic))
        return failed(sysErr("clear the read-only attribute of " + path, GetLastError()));
    }
    // The name goes at once where the system can (POSIX semantics), else when
    // the last handle on it closes, which for this walk is at once too.
    dispositionEx ex{kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly};
    // A system or file system that does not know this class refuses the call, and the older form
    // below is tried. Only a failure of that one is noted.
    if (SetFileInformationByHandle(h.Get(), kFileDispositionInfoEx, &ex, sizeof ex)) return;
    FILE_DISPOSITION_INFO plain{TRUE};
    if (!SetFileInformationByHandle(h.Get(), FileDispositionInfo, &plain, sizeof plain))
      failed(sysErr("remove " + path, GetLastError()));
  }

  base::Error Result() const { return first_; }

 private:
  void failed(base::Error err) {
    // The walk goes on after an error and removes what it can, but the first one is kept: an entry
    // that stays also makes every folder above it fail as not empty, and those errors would hide
    // the cause.
    if (!first_) first_ = std::move(err);
  }

  // Every name in the folder that dir holds, read through that handle.
  bool names(HANDLE dir, const std::string& path, std::vector<std::wstring>& out) {
    // All names are collected before anything is deleted, so the deletions cannot disturb the
    // listing.
    std::vector<unsigned char> buf(64 * 1024);
    for (bool first = true;; first = false) {
      // The restart class begins the listing anew, and the other goes on where the last call
      // stopped, so only the first round may use it.
      if (!GetFileInformationByHandleEx(dir, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                        buf.data(), static_cast<DWORD>(buf.size()))) {
        const DWORD code = GetLastError();
        if (code == ERROR_NO_MORE_FILES) return true;
        failed(sysErr("list " + path, code));
        return false;
      }
      for (size_t at = 0;;) {
        const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
        // The length is in bytes and the name has no terminator: 10 bytes are 5 characters.
        std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") out.push_back(std::move(name));
        if (e->NextEntryOffset == 0) break;
        // The offset counts from the current entry, not from the start of the buffer; 0 marks the
        // last one in this buffer, and the outer loop then asks for more.
        at += e->NextEntryOffset;
      }
    }
  }

  void contents(HANDLE dir, const std::string& path) {
    std::vector<std::wstring> all;
    // A folder that cannot be listed is not touched inside. Entry still tries to delete it
    // afterwards, which works only if it is empty.
    if (!names(dir, path, all)) return;
    for (const std::wstring& name : all) {
      auto narrow = winsec::Narrow(name);
      // This text serves only the callback and the messages; the entry is opened by its wide name.
      // One that does not convert shows as "?" and is still deleted.
      const std::string child = path + "\\" + (narrow ? *narrow : "?");
      // Called between the listing and the opening, the moment at which the tests swap an entry
      // for a link.
      if (listed_) listed_(child);
      base::Handle h = open(dir, name, child);
      if (h.Valid()) Entry(std::move(h), child);
    }
  }

  // The entry name of the folder dir holds, looked up from that handle and
  // never through a reparse point; no handle when it is gone or refused.
  base::Handle open(HANDLE dir, const std::wstring& name, const std::string& path) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    // Lengths are in bytes, so "b.txt" gives 10. A single name on Windows has at most 255
    // characters, which fits a USHORT easily.
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attrs;
    // With dir as the root, the name is looked up in the folder already held, even if its path has
    // since been moved or replaced by a link. A full path here would be resolved again from the
    // top and lose that.
    InitializeObjectAttributes(&attrs, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
    // The first option opens a link itself instead of its target, and the second brings in the
    // backup and restore privileges. Synchronous use needs the SYNCHRONIZE right that kPurgeAccess
    // contains.
    const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
    const ntCalls& nt = ntCalls::Get();
    if (nt.create == nullptr || nt.error == nullptr) {
      failed(sysErr("open " + path, ERROR_PROC_NOT_FOUND));
      return {};
    }
    HANDLE h = nullptr;
    IO_STATUS_BLOCK io{};
    NTSTATUS st = nt.create(&h, kPurgeAccess, &attrs, &io, nullptr, 0, kShareAll, FILE_OPEN, options, nullptr, 0);
    DWORD code = nt.error(st);
    // A file this account may not read may still be deleted.
    if (st < 0 && code == ERROR_ACCESS_DENIED) {
      // For a file the list right is the same bit as reading its data, so a second try without it
      // may get through. A folder opened this way cannot be listed.
      h = nullptr;
      st = nt.create(&h, kPurgeAccess & ~FILE_LIST_DIRECTORY, &attrs, &io, nullptr, 0, kShareAll, FILE_OPEN, options,
                     nullptr, 0);
      code = nt.error(st);
    }
    if (st >= 0) return base::Handle(h);
    // An entry that vanished between the listing and this call is what the walk wanted anyway, so
    // it is no error.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) failed(sysErr("open " + path, code));
    return {};
  }

  // A reference, not a copy: the function must outlive the walk, as the parameter of
  // DeleteTreeByHandle does.
  const std::function<void(const std::string&)>& listed_;
  base::Error first_;
};

}  // namespace

// Opens the top entry by path and leaves the rest to purge, which reaches everything below through
// handles. The privileges stay in force until the return because every open in the walk relies on
// them. The result is the first error; the tree may then be partly gone, and the call can be
// repeated.
base::Error DeleteTreeByHandle(const std::string& path, const std::function<void(const std::string&)>& listed) {
  auto wide = winsec::WidePath(path);
  if (!wide) return base::Errorf("remove %s: %w", path, wide.error());
  // An administrator deletes what other accounts made there even when their
  // lists leave the administrators out: backup and restore open anything
  // asked for with backup intent, on this thread alone.
  base::ThreadPrivileges privileges({L"SeBackupPrivilege", L"SeRestorePrivilege"});
  // The path itself, once; the folders above it are the computer's own.
  base::Handle h(CreateFileW(wide->c_str(), kPurgeAccess, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) {
    const DWORD code = GetLastError();
    // A tree that is not there is already deleted, which makes a second call harmless.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return sysErr("open " + path, code);
  }
  purge walk(listed);
  walk.Entry(std::move(h), path);
  return walk.Result();
}

// One object for the whole process, made on the first call; callers share it and must not delete
// it.
Platform& SystemPlatform() {
  static windowsPlatform p;
  return p;
}

// An empty error means success, so on Windows a caller that asks is told to go on.
base::Error Unsupported() { return {}; }

}  // namespace orvane::install
