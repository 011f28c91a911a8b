// What the installer asks of the operating system, one interface per
// concern: folders, files read without following links, the registry,
// running programs, the service, the firewall rules and the desktop prompts.
// The plans are plain code over this layer; platform_windows.cpp is the real
// one, and elsewhere every call that would change the computer fails with
// ErrUnsupported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/winsec/held.h"
#include "internal/winsec/security.h"

namespace orvane::install {

// "not supported on this system"
extern const base::Error ErrUnsupported;
// "administrator rights are required"
extern const base::Error ErrAdminRequired;

// The installer copies its own image from a held file: see
// internal/winsec/held.h.
using winsec::HeldFile;

// The folders of this computer.
class Folders {
 public:
  virtual ~Folders() = default;
  virtual std::string ProgramFiles() = 0;
  virtual std::string CommonAppData() = 0;
  virtual std::string PublicFolder() = 0;
  virtual std::string TempFolder() = 0;
  virtual std::string SystemFolder() = 0;
  // The default settings folder.
  virtual std::string DataFolder() = 0;
};

// Files and folders, read without following links. A missing path gives an
// error that Is(base::ErrNotExist).
class Files {
 public:
  virtual ~Files() = default;
  virtual bool Exists(const std::string& path) = 0;
  virtual base::Result<std::string> ReadFile(const std::string& path) = 0;
  // The same for a file of at most limit bytes; a larger one gives an error
  // that Is(base::ErrTooLarge), and no more than that is read.
  virtual base::Result<std::string> ReadFileAtMost(const std::string& path, int64_t limit) = 0;
  virtual base::Result<int64_t> FileSize(const std::string& path) = 0;
  // Writes the file in place (created or truncated) with the mode.
  virtual base::Error WriteFile(const std::string& path, const std::string& data, int mode) = 0;
  // Creates a new empty file in dir whose name begins with prefix; its path.
  virtual base::Result<std::string> CreateTemp(const std::string& dir, const std::string& prefix) = 0;
  virtual base::Error MakeDirs(const std::string& path) = 0;
  // Renames, replacing an existing file at to.
  virtual base::Error Rename(const std::string& from, const std::string& to) = 0;
  // Removes one file, one link itself (never what it points to) or one
  // empty folder.
  virtual base::Error Remove(const std::string& path) = 0;
  // Deletes path with everything in it, for a folder that other accounts may
  // have written in: DeleteTreeByHandle below.
  virtual base::Error DeleteTree(const std::string& path) = 0;
  // The full paths of the folder's entries, in name order.
  virtual base::Result<std::vector<std::string>> List(const std::string& dir) = 0;
  // What the path is, without following a link.
  virtual base::Result<winsec::Entry> Inspect(const std::string& path) = 0;
  // Creates the one folder (its parent must exist) with the protected list.
  virtual base::Error CreateFolder(const std::string& path) = 0;
  // Sets the protected list on the folder again.
  virtual base::Error LockFolder(const std::string& path) = 0;
  // Marks the path for deletion at the next restart of Windows.
  virtual base::Error DeleteAtReboot(const std::string& path) = 0;
  virtual base::Result<std::unique_ptr<HeldFile>> Hold(const std::string& path) = 0;
};

// Registry values under HKEY_LOCAL_MACHINE. A missing key or value gives an
// error that Is(base::ErrNotExist).
class Registry {
 public:
  virtual ~Registry() = default;
  virtual base::Result<std::string> RegString(const std::string& key, const std::string& name) = 0;
  virtual base::Error RegSetString(const std::string& key, const std::string& name, const std::string& value) = 0;
  virtual base::Error RegSetDword(const std::string& key, const std::string& name, uint32_t value) = 0;
  // A missing key or value counts as deleted.
  virtual base::Error RegDeleteValue(const std::string& key, const std::string& name) = 0;
  virtual base::Error RegDeleteKey(const std::string& key) = 0;
};

// Running programs.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual uint32_t SelfPid() = 0;
  // The ids of the other processes whose image is this very file; none when
  // the file does not exist.
  virtual base::Result<std::vector<uint32_t>> Running(const std::string& path) = 0;
  // Ends the process with exit code 0 and waits up to 5 s for its end.
  virtual base::Error Terminate(uint32_t pid) = 0;
  // Lets this process open processes of other accounts; failures ignored.
  virtual void EnableDebugPrivilege() = 0;
  // Whether a process of this executable name (ignoring case) runs.
  virtual bool ProcessNamed(const std::string& name) = 0;
  // What the program prints on standard output for the one argument
  // "version", hidden, within 10 s; an error when it cannot run, fails or
  // runs out of time.
  virtual base::Result<std::string> RunVersion(const std::string& path) = 0;
  // Starts program with the whole command line, hidden, in its own process
  // group and without a console, and lets it go.
  virtual base::Error StartHidden(const std::string& program, const std::string& command_line,
                                  const std::string& workdir) = 0;
  // Starts program with args in workdir and lets it go.
  virtual base::Error Start(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workdir) = 0;
};

// The agent's service (service control).
class Service {
 public:
  virtual ~Service() = default;
  virtual base::Error StopService() = 0;
  virtual base::Error StartService() = 0;
  virtual base::Error InstallService(const std::string& program, const std::vector<std::string>& args) = 0;
  // Whether the service is registered; true when that cannot be told, so
  // that nothing takes away a service it did not make.
  virtual bool ServiceInstalled() = 0;
  // Whether the service runs (or is starting or stopping); true when that
  // cannot be told, so that a stop that failed is still undone.
  virtual bool ServiceRunning() = 0;
  // Is(svc::ErrNotInstalled) when there is none.
  virtual base::Error UninstallService() = 0;
  virtual std::string RestartPolicy() = 0;
};

// The firewall rules for viewing from a phone.
class Firewall {
 public:
  virtual ~Firewall() = default;
  // Deletes both rules (the dashboard's and the name's); never fails.
  virtual void RemoveFirewallRules() = 0;
};

// The installer's front: rights, its console, the message boxes, the shell.
class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual bool Elevated() = 0;
  // Runs this program elevated with args; its exit code.
  virtual base::Result<int> Elevate(const std::vector<std::string>& args) = 0;
  virtual void HideConsole() = 0;
  virtual bool OwnsConsole() = 0;
  virtual bool Ask(const std::string& text) = 0;
  virtual void Tell(const std::string& text, bool warning) = 0;
  // The shell's "open" of an address.
  virtual base::Error Open(const std::string& address, const std::string& workdir) = 0;
};

// The whole computer, as the plans and the commands use it. A step that
// needs one concern only takes that one, so that its test fakes only it; the
// bases are virtual, so a layer is put together from one class per concern.
class Platform : public virtual Folders,
                 public virtual Files,
                 public virtual Registry,
                 public virtual Processes,
                 public virtual Service,
                 public virtual Firewall,
                 public virtual Prompts {};

// This computer's layer.
Platform& SystemPlatform();

// Deletes path with everything in it on this computer's file system, each
// entry through a handle of its own and no name looked up twice: an entry is
// opened (relative to its folder's handle) without following a link, what
// it is is read from that handle, a folder is listed through it, and the
// entry is marked for deletion on it (its read-only attribute cleared
// first). So a link (symbolic link, junction, mount point) is deleted as
// itself and never entered, even one that a writer puts in place of a folder
// while this runs, and nothing outside path goes. A missing path is no error.
// Goes on past failures; the first one is the result. listed, a seam for
// tests, is called with the full path of each entry after its folder's
// listing named it and before the entry is opened.
base::Error DeleteTreeByHandle(const std::string& path, const std::function<void(const std::string&)>& listed = {});

// The error of a system this installer cannot install on ("the installer is
// for Windows: not supported on this system"), or none on Windows. The
// commands refuse with it before they touch the disk: its stand-in folders
// are no place to install into.
base::Error Unsupported();

}  // namespace orvane::install
