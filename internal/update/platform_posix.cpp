/*
 * Writes downloads with plain POSIX calls, while the signer check and the installer start always
 * fail with ErrPlatform. CreateTemp opens a new file and hands its descriptor to a PosixDownload,
 * which owns it until Close or destruction. Write must come before Close, which gives the
 * descriptor up; Replace works on paths alone.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/fd.h"
#include "internal/base/format.h"
#include "internal/update/platform.h"

namespace orvane::update {

namespace {

base::Error Errno(const std::string& op, const std::string& path, int err) {
  return base::Error::New(op + " " + path + ": " + std::strerror(err));
}

class PosixDownload final : public DownloadFile {
 public:
  PosixDownload(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  // Without Close the descriptor is released unsynced, and the file stays on disk.
  ~PosixDownload() override {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& Path() const override { return path_; }
  base::Error Write(std::string_view data) override {
    // A write may take only part: of 10 bytes with 4 taken, the next turn offers 6.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 sets no errno, so ENOSPC stands in and the loop ends.
      if (n <= 0) return Errno("write", path_, n < 0 ? errno : ENOSPC);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  base::Error Close() override {
    // Leaving -1 behind keeps the destructor from closing the descriptor a second time.
    base::Fd fd(std::exchange(fd_, -1));
    if (::fsync(fd.Get()) != 0) return Errno("sync", path_, errno);
    // Closing is part of writing here: its error is the write's.
    if (::close(fd.Release()) != 0) return Errno("close", path_, errno);
    return {};
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

base::Result<std::unique_ptr<DownloadFile>> CreateTemp(const std::string& folder, std::string_view prefix) {
  for (int i = 0; i < 16; ++i) {
    auto r = base::RandomBytes(6);
    if (!r) return base::Fail(r.error());
    std::string path = folder + "/" + std::string(prefix) + base::EncodeHex(*r);
    // O_EXCL makes an existing name, even a symlink, fail with EEXIST; only that failure earns
    // another random name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::unique_ptr<DownloadFile>(new PosixDownload(path, fd));
    if (errno != EEXIST) return base::Fail(Errno("create", path, errno));
  }
  return base::Fail(base::Error::New("create " + folder + "/" + std::string(prefix) + "*: no free name"));
}

base::Error Replace(const std::string& from, const std::string& to) {
  // rename swaps the name atomically, but fails across file systems.
  if (std::rename(from.c_str(), to.c_str()) != 0) return Errno("rename", from + " " + to, errno);
  return {};
}

base::Result<Signer> FileSigner(const std::string& path) {
  return base::Fail(base::Errorf("%w: the signer of %s cannot be checked here", ErrPlatform, path));
}

base::Error Start(const std::string& path, const std::vector<std::string>&, const base::LogFunc&) {
  return base::Errorf("%w: an installer (%s) is started only on Windows", ErrPlatform, path);
}

}  // namespace orvane::update
