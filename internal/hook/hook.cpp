/*
 * Keeps the one command an administrator may have run before a shutdown, in hook.json, and runs it
 * with a time limit. Save checks and writes the file, Clear deletes it, and Load reads it back,
 * refusing a file that other accounts could change. BeforeShutdown ties these together: it loads
 * the hook, shortens its timeout to the time left, runs it and returns a short text for the
 * result. Command and timeout pass through sanitized on saving, loading and running, so each step
 * works with trimmed text and a bounded timeout. System stands between this code and the machine
 * for reading, accounts, clock and shell.
 */
#include "internal/hook/hook.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/json_read.h"
#include "internal/base/names.h"
#include "internal/base/sddl.h"
#include "internal/base/u8path.h"

namespace orvane::hook {

const base::Error ErrBadCommand = base::Error::New("hook: the command is empty, too long, or spans several lines");
const base::Error ErrUntrustedFile =
    base::Error::New("hook: the file can be changed by somebody who is not an administrator");

namespace {

// Length of the Unicode white-space character at the start of s, 0 if none.
size_t SpaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    if (d == 0x85 || d == 0xA0) return 2;  // U+0085, U+00A0
  }
  if (s.size() >= 3) {
    unsigned char d = static_cast<unsigned char>(s[1]), e = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
    // U+2000 to U+200A are the bytes E2 80 80 to E2 80 8A; a UTF-8 continuation byte is never
    // below 0x80, so only the upper bound is tested.
    if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF))
      return 3;                                         // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the Unicode white-space character at the end of s, 0 if none.
size_t SpaceAtEnd(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    size_t len = SpaceAtStart(s.substr(s.size() - n));
    // The white space has to fill the whole suffix. For "x" followed by U+00A0 (C2 A0), n = 1 sees
    // a lone A0 and finds nothing, and n = 2 matches. For " a" the result at n = 2 is 1, so
    // nothing is cut.
    if (len == n) return n;
  }
  return 0;
}

std::string TrimSpace(std::string_view s) {
  for (size_t n; (n = SpaceAtStart(s)) > 0;) s.remove_prefix(n);
  for (size_t n; (n = SpaceAtEnd(s)) > 0;) s.remove_suffix(n);
  return std::string(s);
}

// Decodes hook.json: one object; members other than command and
// timeoutSeconds are ignored; a name matches exactly, else without regard to
// letter case; null leaves a member unset.
base::Result<Hook> Decode(const std::string& text) {
  auto parsed = base::ParseValue(text);
  if (!parsed) return base::Fail(parsed.error());
  const base::Json& doc = *parsed;
  Hook h;
  // A file holding just null counts as one with no members set.
  if (doc.is_null()) return h;
  if (!doc.is_object()) return base::Fail(base::Error::New("the file does not hold a JSON object"));
  // Both point into the parsed document, which lives until the function returns.
  const base::Json* command = nullptr;
  const base::Json* timeout = nullptr;
  bool command_exact = false, timeout_exact = false;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    // Once the exact name has been seen, other spellings are passed over, and an exact name
    // replaces one found earlier. With "Command":"a" and "command":"b" the result is "b" in either
    // order. Among inexact spellings alone, the last one visited counts.
    if (key == "command" || (!command_exact && base::EqualFold(key, "command"))) {
      command = &it.value();
      command_exact = command_exact || key == "command";
    } else if (key == "timeoutSeconds" || (!timeout_exact && base::EqualFold(key, "timeoutSeconds"))) {
      timeout = &it.value();
      timeout_exact = timeout_exact || key == "timeoutSeconds";
    }
  }
  // The member is chosen before its value is looked at, so an exact "command" of null leaves the
  // command unset even beside a "Command" with text.
  if (command && !command->is_null()) {
    auto s = base::AsString(*command);
    if (!s) return base::Fail(base::Errorf("command: %w", s.error()));
    h.Command = *s;
  }
  if (timeout && !timeout->is_null()) {
    auto n = base::AsInt(*timeout);
    if (!n) return base::Fail(base::Errorf("timeoutSeconds: %w", n.error()));
    h.TimeoutSeconds = *n;
  }
  return h;
}

// The trust check: root or this process's own account owns the file, no link
// leads to it, and neither its group nor everybody may write it.
// The same judged from a security descriptor: SYSTEM, the Administrators or
// this process's user own the file, and no allowed entry that applies to the
// file lets anybody else change it.
base::Error TrustedDescriptor(const std::string& path, const winsec::Descriptor& d, const std::string& self) {
  // An empty self matches no one, so an unknown account never makes an entry with an empty SID
  // acceptable.
  auto trusted = [&self](const std::string& sid) {
    return sid == winsec::kSystemSid || sid == winsec::kAdministratorsSid || (!self.empty() && sid == self);
  };
  if (!d.Owner || !trusted(d.Owner->Sid)) {
    return base::Errorf("%w (%s is owned by %s)", ErrUntrustedFile, path, winsec::Shown(d.Owner));
  }
  // On Windows an object without a permission list is open to everybody, so this is refused, not
  // taken as having no writers.
  if (!d.HasList) return base::Errorf("%w (%s has no permission list)", ErrUntrustedFile, path);
  if (const winsec::Ace* w = winsec::Writer(d, winsec::kProgramWriteRights, trusted)) {
    return base::Errorf("%w (%s may be written by %s)", ErrUntrustedFile, path, winsec::Shown(w->Who));
  }
  return {};
}

// Files that come with a security descriptor are judged by it, the others by owner and mode bits.
// Links are refused first in both cases. Failing to learn this process's own SID is an error too,
// so doubt ends in refusal.
base::Error Trusted(const std::string& path, const FileInfo& info, System& sys) {
  if (info.Link) return base::Errorf("%w (%s is a link)", ErrUntrustedFile, path);
  if (info.Security) {
    base::Result<std::string> self = sys.AccountSid();
    if (!self) return base::Errorf("hook: %w", self.error());
    return TrustedDescriptor(path, *info.Security, *self);
  }
  const uint32_t self = sys.Account();
  if (info.Owner != kRootAccount && info.Owner != self) {
    return base::Errorf("%w (%s is owned by %s)", ErrUntrustedFile, path, info.OwnerName);
  }
  // Which group it is makes no difference: group write is refused even for root's own group.
  if (info.GroupWrite) {
    return base::Errorf("%w (%s may be written by group %s)", ErrUntrustedFile, path, info.GroupName);
  }
  if (info.OtherWrite) return base::Errorf("%w (%s may be written by everybody)", ErrUntrustedFile, path);
  return {};
}

}  // namespace

std::string Outcome::String() const { return base::Format("%s, %d s", Status, Seconds); }

Hook Hook::sanitized() const {
  Hook h{TrimSpace(Command), TimeoutSeconds};
  // Zero and negative values count as not set and take the default; values that are too large are
  // lowered to the maximum, not refused.
  if (h.TimeoutSeconds <= 0) h.TimeoutSeconds = kDefaultTimeoutSeconds;
  if (h.TimeoutSeconds > kMaxTimeoutSeconds) h.TimeoutSeconds = kMaxTimeoutSeconds;
  return h;
}

// Only ever shortens the timeout, in whole seconds rounded down: 30 s within 12.9 s becomes 12 s,
// and within 45 s stays 30 s. A limit under one second changes nothing, since a timeout of 0 would
// be read as unset.
Hook Hook::Within(base::Duration limit) const {
  Hook h = sanitized();
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (secs >= 1 && secs < h.TimeoutSeconds) h.TimeoutSeconds = secs;
  return h;
}

bool validCommand(const std::string& command) {
  if (command.empty() || command.size() > kMaxCommandBytes) return false;
  // The length is given because the set contains a NUL, at which a plain literal would end.
  return command.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string Path(const std::string& dir) { return base::PathText(base::U8Path(dir) / "hook.json"); }

base::Result<Hook> Load(const std::string& dir) { return Load(dir, OS()); }

base::Result<Hook> Load(const std::string& dir, System& sys) {
  const std::string path = Path(dir);
  auto file = sys.Read(path);
  if (!file) {
    // No file is the normal state when no hook is set up, so it gives an empty Hook, not an error.
    if (base::Is(file.error(), base::ErrNotExist)) return Hook{};
    return base::Fail(base::Errorf("hook: %w", file.error()));
  }
  // Comes before Decode, so the contents of a file that fails the check are never interpreted.
  if (base::Error err = Trusted(path, file->Info, sys)) return base::Fail(err);
  auto decoded = Decode(file->Data);
  if (!decoded) return base::Fail(base::Errorf("hook: %s: %w", path, decoded.error()));
  Hook h = decoded->sanitized();
  // A blank command is the same as no file, and its timeout is dropped with it.
  if (h.Command.empty()) return Hook{};
  if (!validCommand(h.Command)) return base::Fail(ErrBadCommand);
  return h;
}

// The command is checked before anything is written, so a refused one leaves the existing
// hook.json as it was. An empty command is refused as well; Clear is the way to remove a hook.
base::Error Save(const std::string& dir, const std::string& command, int64_t timeout_seconds) {
  Hook h = Hook{command, timeout_seconds}.sanitized();
  if (!validCommand(h.Command)) return ErrBadCommand;
  base::JsonWriter w(2);
  w.Object().Field("command", h.Command).Field("timeoutSeconds", static_cast<long long>(h.TimeoutSeconds)).End();
  // Owner-only from the start: the file never exists, even as hook.json.tmp,
  // with a mode that lets other accounts change it; its access list is closed
  // before it takes the name the agent reads.
  const std::string path = Path(dir);
  const std::string tmp = path + ".tmp";
  if (base::Error err = base::WriteFileAtomic(tmp, w.Finish(), {.owner_only = true})) {
    return base::Errorf("hook: %w", err);
  }
  std::error_code ec;
  if (base::Error err = closeToOthers(tmp)) {
    std::filesystem::remove(base::U8Path(tmp), ec);
    return base::Errorf("hook: closing the file to other accounts: %w", err);
  }
  // Replaces an existing hook.json in one step within the same folder, so a reader finds the old
  // file or the new one, not a half-written one.
  std::filesystem::rename(base::U8Path(tmp), base::U8Path(path), ec);
  if (ec) {
    // A separate code, so the clean-up cannot overwrite the rename error reported below.
    std::error_code ignored;
    std::filesystem::remove(base::U8Path(tmp), ignored);
    return base::Errorf("hook: rename %s: %s", tmp, ec.message());
  }
  return {};
}

std::string privateSDDL(bool elevated, const std::string& user_sid) {
  return base::PrivateSDDL(elevated, user_sid, false);
}

base::Error Clear(const std::string& dir) {
  const std::string path = Path(dir);
  std::error_code ec;
  std::filesystem::remove(base::U8Path(path), ec);
  // Clearing a hook that is not there succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    std::string text = base::Format("hook: remove %s: %s", path, ec.message());
    // Wrapped so that callers can recognise missing rights with base::Is; other failures carry
    // their text alone.
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
      return base::Error::Wrap(text, {base::ErrPermission});
    }
    return base::Error::New(text);
  }
  return {};
}

Outcome Hook::Run(const base::Context& ctx) const { return Run(ctx, OS()); }

Outcome Hook::Run(const base::Context& ctx, System& sys) const {
  const Hook h = sanitized();
  const base::SteadyTime start = sys.Now();
  // The child context ends when the timeout is up or when the caller's ctx ends, whichever is
  // first.
  auto [child, cancel] = base::WithTimeout(ctx, std::chrono::seconds(h.TimeoutSeconds));
  // A run whose time is already up starts nothing.
  base::Result<int> code = child.Done() ? base::Result<int>(base::Fail(child.Err())) : sys.Shell(h.Command, child);
  const bool timed_out = child.Done() && base::Is(child.Err(), base::ErrDeadlineExceeded);
  cancel();
  Outcome out;
  // Tested before the exit code: a program that returned 0 after the deadline had passed still
  // counts as a timeout. A context that ended for another reason before the start leaves an error
  // in code and gives "failed".
  if (timed_out) {
    out.Status = "timeout";
  } else if (!code || *code != 0) {
    out.Status = "failed";
  } else {
    out.Status = "ok";
  }
  // Whole seconds, halves up.
  const base::Duration took = sys.Now() - start;
  // 2499 ms gives 2999 / 1000 = 2 and 2500 ms gives 3.
  out.Seconds = (std::chrono::duration_cast<std::chrono::milliseconds>(took).count() + 500) / 1000;
  if (out.Seconds < 0) out.Seconds = 0;
  return out;
}

std::string BeforeShutdown(const std::string& dir, const base::Context& ctx, base::Duration time_left,
                           const base::LogFunc& log) {
  return BeforeShutdown(dir, ctx, time_left, log, OS());
}

// Load errors are logged and turned into "refused", never passed on as errors, so a bad file
// cannot stop the caller. With no command set the result is empty; after a run it reads like "ok,
// 3 s". The call returns only once the run is over.
std::string BeforeShutdown(const std::string& dir, const base::Context& ctx, base::Duration time_left,
                           const base::LogFunc& log, System& sys) {
  auto loaded = Load(dir, sys);
  if (!loaded) {
    base::Logf(log, "%v: nothing is run before the shutdown", loaded.error());
    return "refused";
  }
  if (!loaded->Set()) return "";
  const Hook h = loaded->Within(time_left);
  base::Logf(log, "hook: running the administrator's program, for %d s at most", h.TimeoutSeconds);
  return h.Run(ctx, sys).String();
}

}  // namespace orvane::hook
