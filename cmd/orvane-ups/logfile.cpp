#include "cmd/orvane-ups/logfile.h"

#include <filesystem>
#include <utility>

#include "internal/base/aside.h"
#include "internal/base/format.h"
#include "internal/base/time.h"
#include "internal/base/u8path.h"

namespace orvane::cmd {

logFile::~logFile() = default;

base::Error logFile::open() {
  f_.reset();
  // A folder that went is made again, an entry that is no regular file kept
  // aside, and the file begun anew.
  for (int attempt = 0;; ++attempt) {
    auto f = base::FileAppender::Open(path_);
    if (f) {
      size_ = f->Size();
      f_.emplace(std::move(*f));
      return {};
    }
    if (attempt >= 2) return f.error();
    if (base::Is(f.error(), base::ErrNotExist)) {
      if (base::Error err = base::MakeDirs(base::PathText(base::U8Path(path_).parent_path()))) return err;
    } else if (base::Is(f.error(), base::ErrNotRegular)) {
      if (auto kept = base::KeepAside(path_); !kept) return kept.error();
    } else {
      return f.error();
    }
  }
}

base::Result<size_t> logFile::Write(std::string_view bytes) {
  base::MutexLock lock(mu_);
  const auto n = static_cast<int64_t>(bytes.size());
  // Removed by hand, or with its folder: what is written would go nowhere.
  if (f_ && f_->Removed()) f_.reset();
  if (f_ && size_ > 0 && size_ + n > limit_) {
    f_.reset();
    std::error_code ec;
    std::filesystem::rename(base::U8Path(path_), base::U8Path(path_ + ".1"), ec);
    // A failed move is not reported: the same file goes on, counted anew,
    // so the next attempt comes after another limit's worth of lines.
    if (open().ok() && ec) size_ = 0;
  }
  if (!f_) {
    if (base::Error err = open()) return base::Fail(err);
  }
  base::Error err = f_->Write(bytes);
  if (err) return base::Fail(err);
  size_ += n;
  return bytes.size();
}

base::Error logFile::Close() {
  base::MutexLock lock(mu_);
  if (!f_) return base::Error::New("agent.log is not open");
  f_.reset();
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
