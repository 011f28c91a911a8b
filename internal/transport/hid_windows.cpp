// The HID backend on Windows: the configuration manager lists the HID device
// interfaces and their bus-reported names; the HID class driver answers the
// indexed-string control request with overlapped I/O on the opened device.
// The configuration manager's functions are bound from cfgmgr32.dll on first
// use.
#include <windows.h>
// after windows.h, which it needs
#include <cfgmgr32.h>
#include <setupapi.h>

#include <mutex>
#include <optional>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/transport/hid_backend.h"
#include "internal/transport/hid_windows.h"
#include "internal/transport/overlapped.h"
#include "internal/winsec/wide.h"

namespace orvane::transport {

namespace {

// Finds the present HID interfaces, reads the names their device nodes carry, and opens one for
// indexed-string requests that can be waited on, cancelled and collected. Listing tries the
// configuration manager first and turns to the setup API only when that fails; both libraries are
// bound at run time into tables that last for the process. An opened handle moves into a winIO,
// which works on one slot per request: prepare, issue, wait, perhaps cancel, then result and
// release. The slot must outlive the request, because the system writes into it until the request
// ends.
constexpr DWORD kIndexedString = 0xB01E2;  // IOCTL_HID_GET_INDEXED_STRING
// {4d1e55b2-f16f-11cf-88cb-001111000030}, the HID device-interface class.
constexpr GUID kHidInterface = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// Asked of an interface path in descriptions(); the answer is the id that locate turns into a
// device node.
constexpr DEVPROPKEY kInstanceId = {{0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}},
                                    256};
constexpr DEVPROPKEY kBusReportedDesc = {{0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}},
                                         4};

// Null when the library lacks the export, so the tables must be checked before a pointer is
// called. The step through void* lets the FARPROC become another function pointer type without a
// cast warning.
template <typename F>
F bind(HMODULE lib, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

struct configManager {
  using ListSize = CONFIGRET(WINAPI*)(PULONG, LPGUID, DEVINSTID_W, ULONG);
  using List = CONFIGRET(WINAPI*)(LPGUID, DEVINSTID_W, PZZWSTR, ULONG, ULONG);
  using InterfaceProperty = CONFIGRET(WINAPI*)(LPCWSTR, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE, PULONG, ULONG);
  using Locate = CONFIGRET(WINAPI*)(PDEVINST, DEVINSTID_W, ULONG);
  using Parent = CONFIGRET(WINAPI*)(PDEVINST, DEVINST, ULONG);
  using NodeProperty = CONFIGRET(WINAPI*)(DEVINST, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE, PULONG, ULONG);

  ListSize listSize = nullptr;
  List list = nullptr;
  InterfaceProperty interfaceProperty = nullptr;
  Locate locate = nullptr;
  Parent parent = nullptr;
  NodeProperty nodeProperty = nullptr;
  base::Error err;     // the list cannot be had
  bool names = false;  // the bus-reported names can be read
};

// Bound once for the process; the library stays loaded.
const configManager& cm() {
  // The static's initializer runs once even when threads race here, and a failed load is
  // remembered too: later calls see the same err and do not try again.
  static const configManager bound = [] {
    configManager c;
    // The search is limited to the system directory, so a DLL of the same name beside the program
    // or in the current directory is not picked up.
    HMODULE lib = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!lib) {
      c.err = winsec::SystemError("load cfgmgr32.dll", GetLastError());
      return c;
    }
    c.listSize = bind<configManager::ListSize>(lib, "CM_Get_Device_Interface_List_SizeW");
    c.list = bind<configManager::List>(lib, "CM_Get_Device_Interface_ListW");
    c.interfaceProperty = bind<configManager::InterfaceProperty>(lib, "CM_Get_Device_Interface_PropertyW");
    c.locate = bind<configManager::Locate>(lib, "CM_Locate_DevNodeW");
    c.parent = bind<configManager::Parent>(lib, "CM_Get_Parent");
    c.nodeProperty = bind<configManager::NodeProperty>(lib, "CM_Get_DevNode_PropertyW");
    if (!c.listSize || !c.list) c.err = base::Error::New("cfgmgr32.dll lacks the device-interface list functions");
    // Names are only a ranking aid: without them (Wine has no interface
    // properties) every device counts as unnamed.
    c.names = c.interfaceProperty && c.locate && c.parent && c.nodeProperty;
    return c;
  }();
  return bound;
}

// The setup API's listing, for where the configuration manager cannot list
// the interfaces (Wine answers CR_REGISTRY_ERROR there).
struct setupCalls {
  using ClassDevs = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
  using Enumerate = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
  using Detail = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD, PDWORD,
                               PSP_DEVINFO_DATA);
  using Destroy = BOOL(WINAPI*)(HDEVINFO);
  ClassDevs classDevs = nullptr;
  Enumerate enumerate = nullptr;
  Detail detail = nullptr;
  Destroy destroy = nullptr;
};

// Null unless all four functions were found, so a caller tests one pointer and may then call any
// of them.
const setupCalls* setup() {
  static const setupCalls bound = [] {
    setupCalls c;
    if (HMODULE lib = LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      c.classDevs = bind<setupCalls::ClassDevs>(lib, "SetupDiGetClassDevsW");
      c.enumerate = bind<setupCalls::Enumerate>(lib, "SetupDiEnumDeviceInterfaces");
      c.detail = bind<setupCalls::Detail>(lib, "SetupDiGetDeviceInterfaceDetailW");
      c.destroy = bind<setupCalls::Destroy>(lib, "SetupDiDestroyDeviceInfoList");
    }
    return c;
  }();
  return bound.classDevs && bound.enumerate && bound.detail && bound.destroy ? &bound : nullptr;
}

// The present HID interfaces through the setup API; none when it cannot be
// had.
std::optional<std::vector<std::string>> setupPaths() {
  const setupCalls* c = setup();
  if (!c) return std::nullopt;
  // Nothing returned before this point holds a set; from here on the set has to reach destroy
  // below, which is why the loop skips a bad entry with continue and does not return.
  HDEVINFO set = c->classDevs(&kHidInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> paths;
  SP_DEVICE_INTERFACE_DATA itf{};
  // The call checks cbSize to learn the structure's version and fails if it is not filled in.
  itf.cbSize = sizeof itf;
  for (DWORD i = 0; c->enumerate(set, nullptr, &kHidInterface, i, &itf); ++i) {
    DWORD size = 0;
    // This call is meant to fail: with no buffer it only reports the bytes needed. If it reports
    // nothing, size stays 0 and the entry is skipped.
    c->detail(set, &itf, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<unsigned char> buf(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
    // cbSize is the size of the fixed structure, not of the buffer, although the path runs on past
    // the structure's end.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!c->detail(set, &itf, detail, size, &size, nullptr)) continue;
    if (auto p = winsec::Narrow(detail->DevicePath); p && !p->empty()) paths.push_back(*p);
  }
  c->destroy(set);
  return paths;
}

// The record the driver writes: kept at a fixed place until it completes.
struct winSlot final : overlappedIO::slot {
  OVERLAPPED ov{};
  base::Handle event;  // what ov.hEvent names
  DWORD n = 0;
};

// Has the shape of requestCall so that winBackend can take it as a parameter. The const_cast is
// there because DeviceIoControl declares its input buffer non-const.
BOOL WINAPI indexedString(HANDLE h, const uint32_t* index, void* out, DWORD size, DWORD* n, OVERLAPPED* ov) {
  return DeviceIoControl(h, kIndexedString, const_cast<uint32_t*>(index), sizeof *index, out, size, n, ov);
}

class winIO final : public overlappedIO {
 public:
  winIO(base::Handle h, requestCall request) : h_(std::move(h)), request_(request) {}

  base::Result<std::unique_ptr<slot>> prepare() override {
    auto s = std::make_unique<winSlot>();
    // A manual-reset event stays signalled once the request ends, so a wait that has succeeded can
    // be repeated. Each slot has its own, so a wait concerns that request alone.
    s->event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!s->event.Valid()) return base::Fail(winsec::SystemError("CreateEvent", GetLastError()));
    s->ov.hEvent = s->event.Get();
    return std::unique_ptr<slot>(std::move(s));
  }

  // Returns 0 when the request finished at once, else the Win32 code, which is ERROR_IO_PENDING
  // while it runs. In that case out and the slot must both stay in place until it ends.
  uint32_t issue(slot& s, std::span<std::byte> out) override {
    auto& w = static_cast<winSlot&>(s);
    if (request_(h_.Get(), &w.index, out.data(), static_cast<DWORD>(out.size()), &w.n, &w.ov)) return 0;
    return GetLastError();
  }

  bool wait(slot& s, std::chrono::milliseconds d) override {
    // Keeps the time within what a DWORD can hold and never passes INFINITE. For example, -5 ms
    // becomes 0, a plain poll, and 4294967296 ms becomes 4294967294, where a bare cast would wrap
    // to 0.
    DWORD ms = d.count() <= 0 ? 0 : d.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(d.count());
    return WaitForSingleObject(static_cast<winSlot&>(s).ov.hEvent, ms) == WAIT_OBJECT_0;
  }

  // Only asks for the cancel, and only for this slot's request. The request still has to end and
  // signal its event before the slot may go, and it may end normally if it was already finishing.
  void cancel(slot& s) override { CancelIoEx(h_.Get(), &static_cast<winSlot&>(s).ov); }

  // Meant for a request that has ended: the FALSE makes GetOverlappedResult report an unfinished
  // one as ERROR_IO_INCOMPLETE instead of waiting for it.
  uint32_t result(slot& s, bool open) override {
    auto& w = static_cast<winSlot&>(s);
    if (open) return GetOverlappedResult(h_.Get(), &w.ov, &w.n, FALSE) ? 0 : GetLastError();
    // The handle is gone: the record's own status tells how it ended.
    const auto status = static_cast<uint32_t>(w.ov.Internal);
    // Internal holds an NTSTATUS, not a Win32 code. The two statuses below get codes of their own,
    // and any other nonzero status becomes ERROR_GEN_FAILURE.
    if (status == 0) return 0;
    if (status == 0xC0000120) return kOperationAborted;   // STATUS_CANCELLED
    if (status == 0xC00000E8) return kInvalidUserBuffer;  // STATUS_INVALID_USER_BUFFER
    return ERROR_GEN_FAILURE;
  }

  void release(slot& s) override {
    auto& w = static_cast<winSlot&>(s);
    w.event.Reset();
    w.ov.hEvent = nullptr;
  }

  uint32_t close() override { return h_.Close() ? 0 : GetLastError(); }

  base::Error error(const std::string& call, uint32_t code) override { return winsec::SystemError(call, code); }

 private:
  base::Handle h_;  // none once closed
  requestCall request_;
};

// The zero-separated list of interfaces, split into paths.
std::vector<std::string> splitList(const std::vector<wchar_t>& buf) {
  std::vector<std::string> paths;
  size_t start = 0;
  for (size_t i = 0; i < buf.size(); ++i) {
    if (buf[i] != L'\0') continue;
    if (i > start) {
      if (auto p = winsec::Narrow(std::wstring_view(buf.data() + start, i - start))) paths.push_back(*p);
    }
    start = i + 1;
  }
  return paths;
}

// Captures just the node number and asks the system when the reader is called. It calls
// nodeProperty unchecked, so readers may be made only when cm().names is true. A name too long for
// buf gives false, not a shortened name.
PropertyReader nodeReader(DEVINST node) {
  return [node](std::span<char16_t> buf, uint32_t& type) {
    const configManager& c = cm();
    DEVPROPTYPE t = 0;
    ULONG size = static_cast<ULONG>(buf.size_bytes());
    if (c.nodeProperty(node, &kBusReportedDesc, &t, reinterpret_cast<PBYTE>(buf.data()), &size, 0) != CR_SUCCESS) {
      return false;
    }
    type = t;
    return true;
  };
}

class winBackend final : public HidBackend {
 public:
  explicit winBackend(deviceCalls calls) : calls_(calls) {}

  base::Result<std::vector<std::string>> paths() override {
    base::Result<std::vector<std::string>> listed = cmPaths();
    // An empty list counts as success and is returned as it is. If both ways fail, the
    // configuration manager's error is the one reported.
    if (listed) return listed;
    if (std::optional<std::vector<std::string>> other = setupPaths()) return *other;
    return listed;
  }

  // Goes from interface path to instance id to device node, and returns readers for that node
  // first and then its parent. A failure on the way to the node gives no readers; a missing parent
  // just leaves one.
  std::vector<PropertyReader> descriptions(const std::string& path) override {
    const configManager& c = cm();
    if (c.err || !c.names) return {};
    auto wide = winsec::Widen(path);
    if (!wide) return {};
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    DEVPROPTYPE type = 0;
    // The size offered is one character short of the zeroed array, so the id stays terminated
    // whatever is written: with a 200-character limit, 400 of the 402 bytes.
    ULONG size = sizeof id - sizeof(wchar_t);
    if (c.interfaceProperty(wide->c_str(), &kInstanceId, &type, reinterpret_cast<PBYTE>(id), &size, 0) != CR_SUCCESS) {
      return {};
    }
    DEVINST node = 0;
    if (c.locate(&node, id, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return {};
    std::vector<PropertyReader> nodes{nodeReader(node)};
    DEVINST parent = 0;
    if (c.parent(&parent, node, 0) == CR_SUCCESS) nodes.push_back(nodeReader(parent));
    return nodes;
  }

  base::Result<std::unique_ptr<HidDevice>> open(const std::string& path) override {
    auto wide = winsec::Widen(path);
    if (!wide) return base::Fail(wide.error());
    // FILE_FLAG_OVERLAPPED lets a request return while still pending; without it the call would
    // block and no time limit or cancel could act.
    base::Handle h(CreateFileW(wide->c_str(), calls_.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr));
    if (!h.Valid()) {
      // Read before anything else is called, since another system call could overwrite it.
      DWORD code = GetLastError();
      base::Error err = winsec::SystemError("CreateFile", code);
      if (code == kSharingViolation) return base::Fail(base::Error::Wrap(err.Text(), {ErrSharingViolation}));
      return base::Fail(err);
    }
    return overlappedDevice(std::make_shared<winIO>(std::move(h), calls_.request));
  }

 private:
  deviceCalls calls_;

  // The present HID interfaces through the configuration manager.
  static base::Result<std::vector<std::string>> cmPaths() {
    const configManager& c = cm();
    if (c.err) return base::Fail(c.err);
    // A copy, because the listing functions take a non-const GUID pointer.
    GUID guid = kHidInterface;
    // The list can grow between the two calls: ask again a few times.
    for (int attempt = 0;; ++attempt) {
      ULONG size = 0;
      CONFIGRET rc = c.listSize(&size, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
      if (rc != CR_SUCCESS) {
        return base::Fail(base::Errorf("CM_Get_Device_Interface_List_Size: CONFIGRET %#x", static_cast<uint32_t>(rc)));
      }
      // The size counts characters with the closing zero, so below 2 there is no path to fetch;
      // that is an empty list, not an error.
      if (size < 2) return std::vector<std::string>{};
      std::vector<wchar_t> buf(size, L'\0');
      rc = c.list(&guid, nullptr, buf.data(), size, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
      // Attempts 0 to 3 may start over with a fresh size; on the fifth, attempt 4, CR_BUFFER_SMALL
      // falls through and is reported as an error.
      if (rc == CR_BUFFER_SMALL && attempt < 4) continue;
      if (rc != CR_SUCCESS) {
        return base::Fail(base::Errorf("CM_Get_Device_Interface_List: CONFIGRET %#x", static_cast<uint32_t>(rc)));
      }
      return splitList(buf);
    }
  }
};

}  // namespace

HidBackend& systemBackend() {
  // The class driver answers the request on a handle opened without access.
  static winBackend backend(deviceCalls{0, indexedString});
  return backend;
}

// Each call makes a separate backend that the caller owns. calls.request must be set, as winIO
// calls it without a check.
std::unique_ptr<HidBackend> windowsBackend(deviceCalls calls) { return std::make_unique<winBackend>(calls); }

}  // namespace orvane::transport
