// The system folders that the settings folder and the installer are built
// on: the system directory, the common application data folder, Program
// Files and the public user folder. Each answer falls back to a fixed place
// on the system drive when the system cannot give it, so none ever fails.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace orvane::sysdir {

// The system directory ("C:\Windows\System32" when it cannot be asked for).
std::string System32();
// The common application data folder (else the system drive + "\ProgramData").
std::string ProgramData();
// The Program Files folder (else the system drive + "\Program Files").
std::string ProgramFiles();
// The public user folder (else the system drive + "\Users\Public").
std::string Public();

enum class Folder { ProgramData, ProgramFiles, Public };

// What the operating system answers about its folders.
class Platform {
 public:
  virtual ~Platform() = default;
  // The system directory; empty when the request fails.
  virtual std::string SystemDirectory() const = 0;
  // A known folder for the process's own account; empty when the request fails.
  virtual std::string KnownFolder(Folder f) const = 0;
  // The process's SystemDrive variable, which programs it starts inherit.
  virtual std::optional<std::string> SystemDriveVariable() const = 0;
  virtual void SetSystemDriveVariable(const std::string& drive) = 0;
};

// The real system's answers. On Windows, the system's own; elsewhere the
// nearest stand-ins (see sysdir_posix.cpp).
Platform& SystemPlatform();

// The folder rules over one platform; the functions above use one over
// SystemPlatform(). Safe for several threads at once.
class Folders {
 public:
  explicit Folders(Platform& platform) : p_(platform) {}

  std::string System32() const;
  // The volume name ("C:") of System32, or "C:" when it has none.
  std::string SystemDrive() const;
  // Before the first known-folder request, once, SystemDrive is set to the
  // system drive when it differs (ignoring case) or is unset.
  std::string ProgramData();
  std::string ProgramFiles();
  std::string Public();

 private:
  std::string Known(Folder f, const char* fallback);

  Platform& p_;
  std::once_flag fixed_;
};

}  // namespace orvane::sysdir
