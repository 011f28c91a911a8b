// The service control manager through its Win32 calls; text crosses as UTF-16.
#include <windows.h>

#include "internal/svc/manager.h"
#include "internal/winsec/wide.h"

namespace orvane::svc {
namespace {

// The system's text for code, still matching the sentinel of the codes the
// logic tells apart.
base::Error Sys(const std::string& op, DWORD code) {
  // The system's text stays the visible message. Wrapping it together with a sentinel lets
  // base::Is match both the sentinel and the platform error, so callers can branch without
  // comparing codes or text.
  base::Error err = winsec::SystemError(op, code);
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return base::Error::Wrap(err.Text(), {ErrAccessDenied, err});
    case ERROR_SERVICE_ALREADY_RUNNING:
      return base::Error::Wrap(err.Text(), {ErrAlreadyRunning, err});
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return base::Error::Wrap(err.Text(), {ErrNoSuchService, err});
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return base::Error::Wrap(err.Text(), {ErrMarkedForDelete, err});
    default:
      return err;
  }
}

// Call it directly after the failed Win32 call, because a further call may overwrite the thread's
// last error.
base::Error Last(const std::string& op) { return Sys(op, GetLastError()); }

// Sole owner of a manager or service handle. Copying is deleted because two copies would both
// close the same handle.
class Handle {
 public:
  explicit Handle(SC_HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

// The rights were fixed when the handle was opened: one opened with query_only supports QueryState
// alone, and the other methods need full access.
class WinService final : public Service {
 public:
  explicit WinService(SC_HANDLE h) : h_(h) {}

  base::Result<Config> QueryConfig() override {
    DWORD need = 0;
    // This first call has no buffer and is expected to fail, leaving the required byte count in
    // need. If need is still 0, the failure was a real one, such as a missing right.
    QueryServiceConfigW(h_.get(), nullptr, 0, &need);
    if (need == 0) return base::Fail(Last("QueryServiceConfigW"));
    std::vector<unsigned char> buf(need);
    // The struct's string pointers lead into buf, so the texts are taken out while buf is alive.
    // Windows keeps the description under a separate configuration level, so it is not filled in
    // here.
    auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (!QueryServiceConfigW(h_.get(), qc, need, &need)) return base::Fail(Last("QueryServiceConfigW"));
    Config c;
    if (qc->lpBinaryPathName) {
      auto s = winsec::Narrow(qc->lpBinaryPathName);
      if (s) c.command_line = *s;
    }
    if (qc->lpDisplayName) {
      auto s = winsec::Narrow(qc->lpDisplayName);
      if (s) c.display_name = *s;
    }
    c.auto_start = qc->dwStartType == SERVICE_AUTO_START;
    return c;
  }

  base::Error ChangeConfig(const Config& c) override {
    // Both texts are converted before the entry is touched, so a conversion failure changes
    // nothing. With auto_start false the start type is left as it is, not switched to another one.
    auto line = winsec::Widen(c.command_line);
    if (!line) return line.error();
    auto display = winsec::Widen(c.display_name);
    if (!display) return display.error();
    // SERVICE_NO_CHANGE and null keep account, error control and dependencies.
    if (!ChangeServiceConfigW(h_.get(), SERVICE_NO_CHANGE, c.auto_start ? SERVICE_AUTO_START : SERVICE_NO_CHANGE,
                              SERVICE_NO_CHANGE, line->c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              display->c_str())) {
      return Last("ChangeServiceConfigW");
    }
    // The description needs its own call. If it fails, the command line and display name have
    // already been changed.
    return SetDescription(h_.get(), c.description);
  }

  base::Error SetRecoveryActions(const std::vector<RecoveryAction>& actions, int64_t reset_seconds) override {
    std::vector<SC_ACTION> acts;
    // Windows takes these delays in milliseconds, so 5 s becomes 5000. A delay must stay under
    // about 4,294,967 s for the product to fit a DWORD.
    for (const auto& a : actions) acts.push_back({SC_ACTION_RESTART, static_cast<DWORD>(a.delay_seconds * 1000)});
    SERVICE_FAILURE_ACTIONSW fa{};
    // Unlike the delays, the reset period is in seconds and is passed on without scaling.
    fa.dwResetPeriod = static_cast<DWORD>(reset_seconds);
    fa.cActions = static_cast<DWORD>(acts.size());
    fa.lpsaActions = acts.data();
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) {
      return Last("ChangeServiceConfig2W");
    }
    return {};
  }

  base::Error SetRecoveryActionsOnNonCrashFailures(bool on) override {
    // Without this flag the recovery actions run only when the process ends without reporting
    // itself stopped. With it, they also run after a reported stop with an error exit code.
    SERVICE_FAILURE_ACTIONS_FLAG f{};
    f.fFailureActionsOnNonCrashFailures = on ? TRUE : FALSE;
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &f)) {
      return Last("ChangeServiceConfig2W");
    }
    return {};
  }

  base::Error SetPreshutdownTimeout(uint32_t millis) override {
    SERVICE_PRESHUTDOWN_INFO info{};
    info.dwPreshutdownTimeout = millis;
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, &info)) return Last("ChangeServiceConfig2W");
    return {};
  }

  base::Error Start() override {
    // Success means that the start was accepted. The service may still be in its start-pending
    // state.
    if (!StartServiceW(h_.get(), 0, nullptr)) return Last("StartServiceW");
    return {};
  }

  base::Error SendStop() override {
    SERVICE_STATUS st{};
    // This only delivers the request; whoever needs the stopped state has to poll QueryState
    // afterwards.
    if (!ControlService(h_.get(), SERVICE_CONTROL_STOP, &st)) return Last("ControlService");
    return {};
  }

  base::Result<int64_t> QueryState() override {
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(h_.get(), &st)) return base::Fail(Last("QueryServiceStatus"));
    // The Win32 state numbers match the enum in manager.h. States without a name there, such as 7
    // for paused, pass through as plain numbers.
    return static_cast<int64_t>(st.dwCurrentState);
  }

  base::Error Delete() override {
    // Windows only marks the entry here. It disappears once the service has stopped and the open
    // handles to it are closed.
    if (!DeleteService(h_.get())) return Last("DeleteService");
    return {};
  }

  // Static and on a raw handle, so that ChangeConfig and WinManager::Create can share it.
  static base::Error SetDescription(SC_HANDLE h, const std::string& text) {
    auto w = winsec::Widen(text);
    if (!w) return w.error();
    SERVICE_DESCRIPTIONW d{};
    d.lpDescription = w->data();
    if (!ChangeServiceConfig2W(h, SERVICE_CONFIG_DESCRIPTION, &d)) return Last("ChangeServiceConfig2W");
    return {};
  }

 private:
  Handle h_;
};

class WinManager final : public Manager {
 public:
  explicit WinManager(SC_HANDLE h) : h_(h) {}

  base::Result<std::unique_ptr<Service>> Open(const std::string& name, bool query_only) override {
    auto w = winsec::Widen(name);
    if (!w) return base::Fail(w.error());
    // The narrow right lets State work without elevation.
    SC_HANDLE s = OpenServiceW(h_.get(), w->c_str(), query_only ? SERVICE_QUERY_STATUS : SERVICE_ALL_ACCESS);
    if (!s) return base::Fail(Last("OpenServiceW"));
    return std::make_unique<WinService>(s);
  }

  base::Result<std::unique_ptr<Service>> Create(const std::string& name, const Config& c) override {
    auto wname = winsec::Widen(name);
    if (!wname) return base::Fail(wname.error());
    auto line = winsec::Widen(c.command_line);
    if (!line) return base::Fail(line.error());
    auto display = winsec::Widen(c.display_name);
    if (!display) return base::Fail(display.error());
    // The null account means local system. The start type is fixed to automatic here, whatever
    // c.auto_start says.
    SC_HANDLE s = CreateServiceW(h_.get(), wname->c_str(), display->c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, line->c_str(),
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!s) return base::Fail(Last("CreateServiceW"));
    // The object owns the handle before the description is set, so a failure there still closes
    // it. The entry itself exists by then and stays.
    auto svc = std::make_unique<WinService>(s);
    if (auto err = WinService::SetDescription(s, c.description)) return base::Fail(err);
    return svc;
  }

 private:
  Handle h_;
};

}  // namespace

base::Result<std::unique_ptr<Manager>> Connect(bool full) {
  // The two nulls select this computer and its active service database.
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, full ? SC_MANAGER_ALL_ACCESS : SC_MANAGER_CONNECT);
  if (!h) return base::Fail(Last("OpenSCManagerW"));
  return std::make_unique<WinManager>(h);
}

}  // namespace orvane::svc
