// The agent's log: the file agent.log in the settings folder that the
// service writes to (only appended to, moved aside to agent.log.1 when it
// would grow past its limit), and the line loggers that put the date or the
// time of day in front of every line, over that file or a console stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"

namespace orvane::cmd {

// The service's limit: 1 MiB.
inline constexpr int64_t kLogLimit = 1 << 20;

// One open log file; every call takes its mutex, so lines never interleave
// and a rotation never races a write.
class logFile;
base::Result<std::unique_ptr<logFile>> openLog(std::string path, int64_t limit);

class logFile {
 public:
  logFile(std::string path, int64_t limit) : path_(std::move(path)), limit_(limit) {}
  ~logFile();
  logFile(const logFile&) = delete;
  logFile& operator=(const logFile&) = delete;

  // Writes one whole line (as handed over). When the file is not empty and
  // the line would take it past the limit, the file is first moved to
  // path.1 (replacing it) and begun anew; when that move fails the same file
  // goes on, counted from zero. Without an open file, or when the open one
  // was removed (with its folder, perhaps), it is opened again first; when
  // that fails the line is lost and the open's error returned.
  base::Result<size_t> Write(std::string_view bytes);
  // Closes the file; "agent.log is not open" when none is open.
  base::Error Close();

  const std::string& path() const { return path_; }

 private:
  friend base::Result<std::unique_ptr<logFile>> openLog(std::string path, int64_t limit);
  base::Error open() REQUIRES(mu_);

  const std::string path_;
  const int64_t limit_;
  base::Mutex mu_;
  std::optional<base::FileAppender> f_ GUARDED_BY(mu_);
  int64_t size_ GUARDED_BY(mu_) = 0;  // the size at the open plus every byte written since
};

// Makes the record and opens path for appending: the file, and its folder,
// are made when missing (for the owner alone), and an entry there that is no
// regular file (a link, a FIFO, a folder) is kept aside first, never written
// through; the open's error when it fails.
base::Result<std::unique_ptr<logFile>> openLog(std::string path, int64_t limit);

// The stamp layouts: the console's time of day, the file's date and time.
inline constexpr std::string_view kConsoleStamp = "15:04:05";
inline constexpr std::string_view kFileStamp = "2006/01/02 15:04:05";

// A logger that hands write one whole line per call: the local time by
// layout, a space, the message and a line feed when the message lacks one.
// Calls from several tasks are serialized.
base::LogFunc lineLogger(std::function<void(std::string_view)> write, std::string_view layout,
                         const base::Clock& clock = base::SystemClock());

}  // namespace orvane::cmd
