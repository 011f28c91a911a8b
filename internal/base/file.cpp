// What the file layer does alike on every system, over its platform parts.
#include "internal/base/file.h"

#include <algorithm>

#include "internal/base/format.h"

namespace orvane::base {

const Error ErrNotRegular = Error::New("not a regular file");
const Error ErrTooLarge = Error::New("file too large");

bool Damaged(const Error& err) { return Is(err, ErrNotRegular) || Is(err, ErrTooLarge); }

namespace {

// The file read in pieces up to limit + 1 bytes: one byte past the bound
// tells a file that grew since its size was taken.
Result<std::string> ReadUpTo(const std::string& path, int64_t limit) {
  auto file = FileReader::Open(path);
  if (!file) return Fail(file.error());
  auto info = file->Info();
  if (!info) return Fail(info.error());
  auto too_large = [&] {
    return Error::Wrap(Format("read %s: larger than %d bytes", path, limit), {ErrTooLarge});
  };
  if (info->size > limit) return Fail(too_large());
  constexpr size_t kPiece = 64 * 1024;
  std::string out;
  out.reserve(static_cast<size_t>(std::max<int64_t>(info->size, 0)));
  int64_t at = 0;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kPiece, limit + 1 - at));
    const size_t old = out.size();
    out.resize(old + want);
    auto got = file->ReadAt(at, out.data() + old, want);
    if (!got) return Fail(got.error());
    out.resize(old + *got);
    at += static_cast<int64_t>(*got);
    if (at > limit) return Fail(too_large());
    if (*got < want) return out;
  }
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) { return ReadUpTo(path, INT64_MAX - 1); }

Result<std::string> ReadFile(const std::string& path, int64_t limit) { return ReadUpTo(path, limit); }

Error AppendFile(const std::string& path, std::string_view data) {
  auto file = FileAppender::Open(path);
  if (!file) return file.error();
  return file->Write(data);
}

}  // namespace orvane::base
