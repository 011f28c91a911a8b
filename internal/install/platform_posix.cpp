// There is no Windows installation here: the folders are this system's
// stand-ins, nothing that would change the computer runs, and every such call
// fails with ErrUnsupported. The commands refuse before they reach this layer
// (Unsupported); only a dry run lists its steps over it. Deleting a tree that
// other accounts may write in is the one file call done as on Windows, with
// this system's calls on folder descriptors.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/fd.h"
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
  base::Error DeleteTree(const std::string& path) override { return DeleteTreeByHandle(path); }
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

// The walk of DeleteTreeByHandle: each entry opened relative to its folder's
// descriptor without following a link, a folder listed through its own
// descriptor, and each name removed relative to its folder's, which never
// follows a link either.
class purge {
 public:
  explicit purge(const std::function<void(const std::string&)>& listed) : listed_(listed) {}

  // The entry name of the folder open as dir; path names it in errors.
  void Entry(int dir, const std::string& name, const std::string& path) {
    base::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
      const int e = errno;
      if (e == ENOENT) return;
      // No folder (a file, a link, a FIFO, a device): the name itself goes.
      if (e != ENOTDIR && e != ELOOP) return Failed("open", path, e);
      if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) Failed("remove", path, errno);
      return;
    }
    Contents(fd.Get(), path);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) Failed("remove", path, errno);
  }

  base::Error Result() const { return first_; }

 private:
  void Failed(const std::string& op, const std::string& path, int e) {
    if (!first_) first_ = base::Error::New(op + " " + path + ": " + ::strerror(e));
  }

  void Contents(int fd, const std::string& path) {
    // A folder its owner may not write in is opened up first, as a
    // read-only file is on Windows.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) (void)::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    std::vector<std::string> names;
    {
      // The listing reads a descriptor of its own of the same open folder.
      DIR* d = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
      if (d == nullptr) return Failed("list", path, errno);
      errno = 0;
      while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
        errno = 0;
      }
      const int e = errno;
      ::closedir(d);
      if (e != 0) Failed("list", path, e);
    }
    for (const std::string& n : names) {
      const std::string child = path + "/" + n;
      if (listed_) listed_(child);
      Entry(fd, n, child);
    }
  }

  const std::function<void(const std::string&)>& listed_;
  base::Error first_;
};

}  // namespace

base::Error DeleteTreeByHandle(const std::string& path, const std::function<void(const std::string&)>& listed) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return base::Errorf("refusing to delete %q", path);
  // The folders above are this computer's own: only the last name is one
  // that another account may have put there.
  base::Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) {
    if (errno == ENOENT) return {};
    return base::Error::New("open " + parent + ": " + ::strerror(errno));
  }
  purge walk(listed);
  walk.Entry(dir.Get(), name, p);
  return walk.Result();
}

Platform& SystemPlatform() {
  static posixPlatform p;
  return p;
}

base::Error Unsupported() { return base::Errorf("the installer is for Windows: %w", ErrUnsupported); }

}  // namespace orvane::install
