#include <windows.h>

#include "internal/base/handle_windows.h"
#include "internal/base/u8path.h"
#include "internal/base/winfile.h"
#include "internal/sysdir/sysdir.h"
#include "internal/transport/stamp.h"
#include "internal/winsec/wide.h"

namespace orvane::transport {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000;

}  // namespace

// The default settings folder, as the settings name it (their package lies
// above this one).
std::string stampFolder() { return base::JoinPath(sysdir::ProgramData(), "DuraraRAV"); }

void touchFile(const std::string& path) {
  auto wide = winsec::WidePath(path);
  if (!wide) return;
  auto sec = base::NewSecurity::For(base::NewSecurity::Kind::kInherited);
  if (!sec) return;
  // A link planted at path is touched itself, never followed, and an
  // existing file keeps its contents (and its owner); a new one names its own.
  const base::Handle h(CreateFileW(wide->c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes()), OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SetFileTime(h.Get(), nullptr, &now, &now);
}

std::optional<base::Time> modTime(const std::string& path) {
  auto wide = winsec::WidePath(path);
  if (!wide) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const int64_t t =
      (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime) -
      kEpochDelta;
  return base::Time::FromUnix(t / 10000000, static_cast<int32_t>((t % 10000000) * 100));
}

}  // namespace orvane::transport
