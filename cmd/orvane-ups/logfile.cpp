#include "cmd/orvane-ups/logfile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/time.h"
#include "internal/base/u8path.h"
#ifdef _WIN32
#include "internal/base/utf16.h"
#endif

namespace orvane::cmd {

namespace {

base::Error FileError(std::string_view op, const std::string& path, int err) {
  return base::Error::New(base::Format("%s %s: %s", op, path, std::strerror(err)));
}

}  // namespace

logFile::~logFile() {
  base::MutexLock lock(mu_);
  if (f_) std::fclose(f_);
}

base::Error logFile::open() {
#ifdef _WIN32
  // The narrow call reads the path in the ANSI code page.
  auto wide = base::WidePath(path_);
  if (!wide) return base::Error::New(base::Format("open %s: %s", path_, wide.error().Text()));
  std::FILE* f = ::_wfopen(wide->c_str(), L"ab");
#else
  std::FILE* f = std::fopen(path_.c_str(), "ab");
#endif
  if (!f) return FileError("open", path_, errno);
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0) {
    int err = errno;
    std::fclose(f);
    return FileError("stat", path_, err);
  }
  f_ = f;
  size_ = size;
  return {};
}

base::Result<size_t> logFile::Write(std::string_view bytes) {
  base::MutexLock lock(mu_);
  const auto n = static_cast<int64_t>(bytes.size());
  if (f_ && size_ > 0 && size_ + n > limit_) {
    std::fclose(f_);
    f_ = nullptr;
    std::error_code ec;
    std::filesystem::rename(base::U8Path(path_), base::U8Path(path_ + ".1"), ec);
    // A failed move is not reported: the same file goes on, counted anew,
    // so the next attempt comes after another limit's worth of lines.
    if (open().ok() && ec) size_ = 0;
  }
  if (!f_) {
    if (base::Error err = open()) return base::Fail(err);
  }
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f_);
  int err = errno;
  bool flushed = std::fflush(f_) == 0;
  size_ += static_cast<int64_t>(written);
  if (written < bytes.size() || !flushed) return base::Fail(FileError("write", path_, err));
  return written;
}

base::Error logFile::Close() {
  base::MutexLock lock(mu_);
  if (!f_) return base::Error::New("agent.log is not open");
  int rc = std::fclose(f_);
  f_ = nullptr;
  if (rc != 0) return FileError("close", path_, errno);
  return {};
}

base::Result<std::unique_ptr<logFile>> openLog(std::string path, int64_t limit) {
  auto f = std::make_unique<logFile>(std::move(path), limit);
  {
    base::MutexLock lock(f->mu_);
    if (base::Error err = f->open()) return base::Fail(err);
  }
  return f;
}

base::LogFunc lineLogger(std::function<void(std::string_view)> write, std::string_view layout,
                         const base::Clock& clock) {
  auto mu = std::make_shared<base::Mutex>();
  return [write = std::move(write), layout = std::string(layout), &clock, mu](const std::string& message) {
    std::string line = clock.Now().In(base::Local()).Format(layout);
    line += ' ';
    line += message;
    if (!line.ends_with('\n')) line += '\n';
    base::MutexLock lock(*mu);
    write(line);
  };
}

}  // namespace orvane::cmd
