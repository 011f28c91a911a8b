// netsh.exe for the rules, the Network List Manager for the networks.
#include <windows.h>
#include <netlistmgr.h>

#include <cstdint>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/firewall/firewall.h"
#include "internal/winsec/cmdline.h"
#include "internal/winsec/wide.h"

namespace orvane::firewall {
namespace {

// Spelled out so that nothing needs the uuid library.
constexpr GUID kCLSIDNetworkListManager = {0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
constexpr GUID kIIDNetworkListManager = {0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

// HRESULT is signed and failures are negative; the cast makes them print as the usual 0x8...
// codes.
std::string hex(HRESULT hr) { return base::Format("%#x", static_cast<uint32_t>(hr)); }

// COM entry points, bound on first use from the system folder only, so a
// DLL planted beside the program is never loaded.
struct Ole {
  using CoInit = HRESULT(WINAPI*)(LPVOID, DWORD);
  using CoUninit = void(WINAPI*)();
  using CoCreate = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  using FreeString = void(WINAPI*)(BSTR);
  CoInit init = nullptr;
  CoUninit uninit = nullptr;
  CoCreate create = nullptr;
  FreeString freeString = nullptr;
  // readNetworks tests this before it uses COM, which is why describe can call freeString without
  // a check of its own.
  bool ok() const { return init && uninit && create && freeString; }
};

const Ole& ole() {
  // Filled once, even when several threads arrive together. The two libraries are never unloaded,
  // so the pointers stay valid for the life of the process; a library or function that is not
  // found leaves its pointer null.
  static const Ole o = [] {
    Ole b;
    HMODULE ole32 = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE oleaut = LoadLibraryExW(L"oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (ole32) {
      b.init = reinterpret_cast<Ole::CoInit>(reinterpret_cast<void*>(GetProcAddress(ole32, "CoInitializeEx")));
      b.uninit = reinterpret_cast<Ole::CoUninit>(reinterpret_cast<void*>(GetProcAddress(ole32, "CoUninitialize")));
      b.create = reinterpret_cast<Ole::CoCreate>(reinterpret_cast<void*>(GetProcAddress(ole32, "CoCreateInstance")));
    }
    if (oleaut) {
      b.freeString =
          reinterpret_cast<Ole::FreeString>(reinterpret_cast<void*>(GetProcAddress(oleaut, "SysFreeString")));
    }
    return b;
  }();
  return o;
}

// An interface pointer released when it goes.
template <typename T>
class comObject {
 public:
  comObject() = default;
  // Takes over the caller's reference without adding one.
  explicit comObject(T* p) : p_(p) {}
  comObject(const comObject&) = delete;
  comObject& operator=(const comObject&) = delete;
  ~comObject() { release(); }
  void release() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T** put() {
    // The callee overwrites the pointer, so a reference still held has to be given back first or
    // it would leak.
    release();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t from = s.find_first_not_of(ws);
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(ws) - from + 1);
}

// A network whose name cannot be read is still reported, with an empty name, but a failed category
// is an error: the summary of exposure rests on it.
base::Result<std::pair<std::string, Category>> describe(INetwork* n) {
  std::string name;
  BSTR got = nullptr;
  if (SUCCEEDED(n->GetName(&got)) && got) {
    auto s = winsec::Narrow(std::wstring_view(got));
    if (s) name = *s;
    // The caller owns the string GetName returns; it is freed whether or not the conversion
    // worked.
    ole().freeString(got);
  }
  NLM_NETWORK_CATEGORY cat{};
  HRESULT hr = n->GetCategory(&cat);
  if (FAILED(hr)) return base::Fail(base::Errorf("firewall: the category of network %q: %s", name, hex(hr)));
  switch (static_cast<int>(cat)) {
    case 0:
      return std::pair{name, Category("public")};
    case 1:
      return std::pair{name, Category("private")};
    case 2:
      return std::pair{name, Category("domain")};
    default:
      return std::pair{name, Category("unknown")};
  }
}

}  // namespace

std::string netshPath() {
  // A full path, so that no search through the current folder or PATH decides which netsh.exe
  // runs.
  auto s = winsec::Narrow(winsec::SystemFolder() + L"\\netsh.exe");
  return s ? *s : "C:\\Windows\\System32\\netsh.exe";
}

base::Error runHidden(const std::string& path, const Args& args) {
  // By convention the first word of a command line is the program itself; the child's own
  // arguments start after it.
  Args all{path};
  all.insert(all.end(), args.begin(), args.end());
  auto line = winsec::Widen(winsec::CommandLine(all));
  auto app = winsec::Widen(path);
  if (!line || !app) return base::Errorf("firewall: %w: %s", line ? app.error() : line.error(), "");

  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  base::Handle readEnd, writeEnd;
  if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &sa, 0)) {
    return base::Errorf("firewall: %w: %s", winsec::SystemError("CreatePipe", GetLastError()), "");
  }
  // Both ends were created inheritable. The read end belongs to this process alone, so its flag is
  // cleared.
  SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
  // The pipe's writer is the one handle the child inherits.
  SIZE_T size = 0;
  // This first call only reports the size the list needs; its failure is expected and not checked.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrs(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return base::Errorf("firewall: %w: %s", winsec::SystemError("InitializeProcThreadAttributeList", GetLastError()),
                        "");
  }
  // Declared after attrs, so the list is torn down on every return before its memory is freed.
  struct ListDeleter {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~ListDeleter() { DeleteProcThreadAttributeList(l); }
  } deleteList{list};
  // The attribute list stores the address of this variable, not the handle itself, so it must
  // still exist when CreateProcessW runs.
  HANDLE inherited = writeEnd.Get();
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return base::Errorf("firewall: %w: %s", winsec::SystemError("UpdateProcThreadAttribute", GetLastError()), "");
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nullptr;
  si.StartupInfo.hStdOutput = writeEnd.Get();
  si.StartupInfo.hStdError = writeEnd.Get();
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line it is given, hence a modifiable copy.
  std::wstring cmd = *line;
  // Inheritance has to be TRUE for the handle list to work; the list then narrows it to the pipe's
  // writer.
  if (!CreateProcessW(app->c_str(), cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi)) {
    return base::Errorf("firewall: %w: %s", winsec::SystemError("CreateProcessW", GetLastError()), "");
  }
  const base::Handle process(pi.hProcess), thread(pi.hThread);
  writeEnd.Reset();  // the child holds the only writer now: reading ends with it
  // The output is read to its end before the wait below. In the other order a child that fills the
  // pipe would block on its write while this side waited for it to exit, and neither would move
  // again.
  std::string output;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(readEnd.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0) output.append(chunk, got);
  WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code)) {
    return base::Errorf("firewall: %w: %s", winsec::SystemError("GetExitCodeProcess", GetLastError()),
                        trimmed(output));
  }
  // Exit code 1 with the output "No rules match\r\n" becomes "firewall: exit status 1: No rules
  // match".
  if (code != 0) {
    return base::Errorf("firewall: %w: %s", base::Errorf("exit status %d", static_cast<int64_t>(code)),
                        trimmed(output));
  }
  return {};
}

base::Result<std::vector<Network>> readNetworks() {
  // The caller's task is a thread of its own for the whole reading: COM
  // state belongs to the thread.
  const Ole& o = ole();
  if (!o.ok()) return base::Fail(base::Errorf("%w: setting up COM: %v", ErrNoNetworkList, "ole32 not loaded"));
  HRESULT hr = o.init(nullptr, COINIT_MULTITHREADED);
  bool undo = false;
  // S_FALSE means COM was already set up on this thread, but it still counts and needs its own
  // CoUninitialize. RPC_E_CHANGED_MODE means the thread has COM in another mode: it is usable, but
  // this call added nothing to undo.
  if (hr == S_OK || hr == S_FALSE) {
    undo = true;
  } else if (hr != RPC_E_CHANGED_MODE) {
    return base::Fail(base::Errorf("%w: setting up COM: %v", ErrNoNetworkList, hex(hr)));
  }
  // Declared before the interface pointers below, so it is destroyed after them: they must be
  // released while COM is still running on this thread.
  struct Undo {
    bool on;
    const Ole& o;
    ~Undo() {
      if (on) o.uninit();
    }
  } undoCOM{undo, o};

  comObject<INetworkListManager> nlm;
  hr = o.create(kCLSIDNetworkListManager, nullptr, CLSCTX_ALL, kIIDNetworkListManager,
                reinterpret_cast<void**>(nlm.put()));
  if (FAILED(hr) || !nlm.get()) return base::Fail(base::Errorf("%w: %s", ErrNoNetworkList, hex(hr)));

  comObject<IEnumNetworks> list;
  hr = nlm.get()->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, list.put());
  if (FAILED(hr) || !list.get()) return base::Fail(base::Errorf("firewall: listing the networks: %s", hex(hr)));

  std::vector<Network> out;
  // Reads 64 networks at most, so an enumerator that never reports its end cannot hold the reading
  // forever.
  for (int i = 0; i < 64; ++i) {
    comObject<INetwork> one;
    ULONG fetched = 0;
    hr = list.get()->Next(1, one.put(), &fetched);
    if (FAILED(hr)) return base::Fail(base::Errorf("firewall: reading the networks: %s", hex(hr)));
    if (hr == S_FALSE || fetched == 0 || !one.get()) break;
    auto d = describe(one.get());
    // One network that cannot be described fails the whole reading, so no partial list passes for
    // the complete one.
    if (!d) return base::Fail(d.error());
    out.push_back(Network{d->first, d->second});
  }
  return out;
}

}  // namespace orvane::firewall
