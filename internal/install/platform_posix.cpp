// There is no Windows installation here: the folders are this system's
// stand-ins, nothing that would change the computer runs, and every such call
// fails with ErrUnsupported. The commands refuse before they reach this layer
// (Unsupported); only a dry run lists its steps over it.
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/install/path.h"
#include "internal/install/platform.h"
#include "internal/install/platform_shared.h"
#include "internal/svc/svc.h"

namespace orvane::install {

namespace {

class posixFiles : public virtual Files {
 public:
  bool Exists(const std::string&) override { return false; }
  base::Result<std::string> ReadFile(const std::string&) override { return base::Fail(ErrUnsupported); }
  base::Result<std::string> ReadFileAtMost(const std::string&, int64_t) override { return base::Fail(ErrUnsupported); }
  base::Result<int64_t> FileSize(const std::string&) override { return base::Fail(ErrUnsupported); }
  base::Error WriteFile(const std::string&, const std::string&, int) override { return ErrUnsupported; }
  base::Result<std::string> CreateTemp(const std::string&, const std::string&) override {
    return base::Fail(ErrUnsupported);
  }
  base::Error MakeDirs(const std::string&) override { return ErrUnsupported; }
  base::Error Rename(const std::string&, const std::string&) override { return ErrUnsupported; }
  base::Error Remove(const std::string&) override { return ErrUnsupported; }
  base::Result<std::vector<std::string>> List(const std::string&) override { return base::Fail(ErrUnsupported); }
  base::Result<winsec::Entry> Inspect(const std::string&) override { return base::Fail(ErrUnsupported); }
  base::Error CreateFolder(const std::string&) override { return ErrUnsupported; }
  base::Error LockFolder(const std::string&) override { return ErrUnsupported; }
  base::Error DeleteAtReboot(const std::string&) override { return ErrUnsupported; }
  base::Result<std::unique_ptr<HeldFile>> Hold(const std::string&) override { return base::Fail(ErrUnsupported); }
};

class posixRegistry : public virtual Registry {
 public:
  base::Result<std::string> RegString(const std::string&, const std::string&) override {
    return base::Fail(ErrUnsupported);
  }
  base::Error RegSetString(const std::string&, const std::string&, const std::string&) override {
    return ErrUnsupported;
  }
  base::Error RegSetDword(const std::string&, const std::string&, uint32_t) override { return ErrUnsupported; }
  base::Error RegDeleteValue(const std::string&, const std::string&) override { return ErrUnsupported; }
  base::Error RegDeleteKey(const std::string&) override { return ErrUnsupported; }
};

class posixProcesses : public virtual Processes {
 public:
  uint32_t SelfPid() override { return static_cast<uint32_t>(::getpid()); }
  base::Result<std::vector<uint32_t>> Running(const std::string&) override { return base::Fail(ErrUnsupported); }
  base::Error Terminate(uint32_t) override { return ErrUnsupported; }
  void EnableDebugPrivilege() override {}
  bool ProcessNamed(const std::string&) override { return false; }
  base::Result<std::string> RunVersion(const std::string&) override { return base::Fail(ErrUnsupported); }
  base::Error StartHidden(const std::string&, const std::string&, const std::string&) override {
    return ErrUnsupported;
  }
  base::Error Start(const std::string&, const std::vector<std::string>&, const std::string&) override {
    return ErrUnsupported;
  }
};

class posixService : public virtual Service {
 public:
  base::Error StopService() override { return ErrUnsupported; }
  base::Error StartService() override { return ErrUnsupported; }
  base::Error InstallService(const std::string&, const std::vector<std::string>&) override { return ErrUnsupported; }
  bool ServiceInstalled() override { return true; }
  bool ServiceRunning() override { return true; }
  base::Error UninstallService() override { return ErrUnsupported; }
  std::string RestartPolicy() override { return svc::RestartPolicy(); }
};

class posixPrompts : public virtual Prompts {
 public:
  // Never elevated in the Windows sense: the commands ask for a copy with
  // administrator rights, which cannot be had here.
  bool Elevated() override { return false; }
  base::Result<int> Elevate(const std::vector<std::string>&) override {
    return base::Fail(Unsupported());
  }
  void HideConsole() override {}
  bool OwnsConsole() override { return false; }
  bool Ask(const std::string&) override { return false; }
  void Tell(const std::string&, bool) override {}
  base::Error Open(const std::string&, const std::string&) override { return ErrUnsupported; }
};

class posixPlatform final : public Platform,
                              public systemFolders,
                              public posixFiles,
                              public posixRegistry,
                              public posixProcesses,
                              public posixService,
                              public systemFirewall,
                              public posixPrompts {};

}  // namespace

Platform& SystemPlatform() {
  static posixPlatform p;
  return p;
}

base::Error Unsupported() { return base::Errorf("the installer is for Windows: %w", ErrUnsupported); }

}  // namespace orvane::install
