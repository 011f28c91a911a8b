// The pre-shutdown program: one command line an administrator keeps in
// hook.json of the settings folder, run through the command interpreter with
// a time limit just before the agent shuts the computer down.
//
// The package keeps no state: every call reads or writes the file anew, so a
// change takes effect at the next shutdown without a restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/winsec/security.h"

namespace orvane::hook {

// "hook: the command is empty, too long, or spans several lines"
extern const base::Error ErrBadCommand;
// "hook: the file can be changed by somebody who is not an administrator";
// always returned wrapped, with the path and who could change the file.
extern const base::Error ErrUntrustedFile;

// Bounds of a valid hook.
inline constexpr int64_t kDefaultTimeoutSeconds = 30;  // for a limit of 0 or less
inline constexpr int64_t kMaxTimeoutSeconds = 600;
inline constexpr size_t kMaxCommandBytes = 1000;
// The largest hook.json read: a command of 1000 bytes even with every byte
// escaped, and its limit.
inline constexpr int64_t kMaxFileBytes = 64 * 1024;

// What Run reports: the status ("ok", "failed" or "timeout") and the whole
// seconds the program took.
struct Outcome {
  std::string Status;
  int64_t Seconds = 0;

  // "ok, 3 s": the detail of the hook_ran event.
  std::string String() const;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

class System;

struct Hook {
  std::string Command;         // the command line given to the command interpreter
  int64_t TimeoutSeconds = 0;  // the time limit

  // True when a command is set.
  bool Set() const { return !Command.empty(); }

  // The hook with its command trimmed and its limit defaulted and capped.
  Hook sanitized() const;

  // The sanitized hook with its limit cut to the whole seconds of limit when
  // those are at least 1 and below its own.
  Hook Within(base::Duration limit) const;

  // Runs the command through the command interpreter (/bin/sh -c here) and
  // waits for it: standard input and outputs are the null device; at the
  // time limit, or when ctx ends, the program and everything it started in
  // its process group are killed, and the wait gets at most 2 s more. Never
  // fails: a program that cannot start or exits non-zero is "failed", one
  // whose deadline (its own or an earlier one of ctx) passed is "timeout".
  // Nothing is started when ctx has already ended.
  Outcome Run(const base::Context& ctx) const;
  Outcome Run(const base::Context& ctx, System& sys) const;

  friend bool operator==(const Hook&, const Hook&) = default;
};

// True for a command that may be run: 1 to 1000 bytes, no carriage return,
// line feed or zero byte.
bool validCommand(const std::string& command);

// The path of hook.json in the settings folder.
std::string Path(const std::string& dir);

// The stored hook; an empty Hook and no error when there is no file. The file
// is refused (ErrUntrustedFile, wrapped) when it is a link, is owned by an
// account other than root or this process's own, or may be written by its
// group or by everybody. A file that is no regular file (a FIFO, a folder)
// or is larger than kMaxFileBytes is refused too, without waiting on it or
// reading past the bound. A blank command loads as no program; an invalid one
// gives ErrBadCommand. A file the system refuses to open or read gives an
// error that Is(base::ErrPermission), as do Save and Clear when refused.
base::Result<Hook> Load(const std::string& dir);
base::Result<Hook> Load(const std::string& dir, System& sys);

// Stores a valid hook (sanitized first), owner-only, through hook.json.tmp;
// an invalid command gives ErrBadCommand and writes nothing. Where files
// carry access lists, hook.json.tmp gets a protected one (SYSTEM and
// Administrators, and the saving user when not elevated) before it takes the
// name hook.json.
base::Error Save(const std::string& dir, const std::string& command, int64_t timeout_seconds);

// Removes hook.json; a missing file is no error.
base::Error Clear(const std::string& dir);

// The agent's pre-shutdown step, for its Before function: loads the hook of
// dir; a failure is logged as "<error>: nothing is run before the shutdown"
// and gives "refused"; no program gives ""; else the limit is cut to
// time_left (Within), "hook: running the administrator's program, for %d s at
// most" is logged, the program runs under ctx and the Outcome's text is
// returned. Blocks for at most the limit plus 2 s; the caller releases its
// own locks around it.
std::string BeforeShutdown(const std::string& dir, const base::Context& ctx, base::Duration time_left,
                           const base::LogFunc& log);
std::string BeforeShutdown(const std::string& dir, const base::Context& ctx, base::Duration time_left,
                           const base::LogFunc& log, System& sys);

// ---- The operating system beneath, behind an interface so that tests can
// stand in for it (hook_posix.cpp is the real one).

// Who owns a file and who may change it.
struct FileInfo {
  bool Link = false;  // a symbolic link, or a file with more than one name
  uint32_t Owner = 0;
  std::string OwnerName;  // the account's name, or its number when it has none
  uint32_t Group = 0;
  std::string GroupName;
  bool GroupWrite = false;  // the file's group may write it
  bool OtherWrite = false;  // everybody may write it
  // Where files carry a security descriptor (Windows): its owner and access
  // list, which then decide instead of the owner number and mode above.
  std::optional<winsec::Descriptor> Security;
};

struct File {
  std::string Data;  // empty for a link, which is never read
  FileInfo Info;
};

inline constexpr uint32_t kRootAccount = 0;

class System {
 public:
  virtual ~System() = default;
  // Reads a regular file through one descriptor, never following a link, and
  // reports who owns it and who may write it. A missing file gives an error
  // that Is(base::ErrNotExist), a refused one an error that
  // Is(base::ErrPermission); a symbolic link gives Info.Link and no data.
  virtual base::Result<File> Read(const std::string& path) = 0;
  // The account this process acts as.
  virtual uint32_t Account() = 0;
  // The same as S-1-... text where accounts have SIDs; asked only for files
  // with a Security descriptor.
  virtual base::Result<std::string> AccountSid() { return std::string(); }
  // Runs command through the command interpreter, as Run describes, and
  // returns its exit code; ending by a signal or failing to start is an error.
  virtual base::Result<int> Shell(const std::string& command, const base::Context& ctx) = 0;
  // A monotonic clock for the seconds a program took.
  virtual base::SteadyTime Now() = 0;
};

// The real operating system.
System& OS();

// Closes a freshly written file to other accounts where owner-only modes do
// not (Windows: the protected access list Save describes); nothing elsewhere.
base::Error closeToOthers(const std::string& path);
// The owner and protected list closeToOthers gives, for a saver of the SID
// given, elevated or not.
std::string privateSDDL(bool elevated, const std::string& user_sid);

}  // namespace orvane::hook
