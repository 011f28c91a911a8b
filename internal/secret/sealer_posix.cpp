// Stands in for the account-bound system data protection: AES-256-GCM under
// a random key kept in a file only the account can read.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/secret/secret.h"

namespace orvane::secret {

namespace {

// Bound into every seal, so a value sealed by another program does not open.
constexpr char kLabel[] = "orvane-ups secrets 1";
static_assert(sizeof(kLabel) == 21);

std::string ConfigHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x) return x;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config";
  struct passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.config";
  return "/tmp";
}

class FileSealer final : public Sealer {
 public:
  explicit FileSealer(std::string path) : path_(std::move(path)) {}

  base::Result<std::string> Protect(const std::string& plain) override {
    auto key = Key(true);
    if (!key) return key;
    auto nonce = base::RandomBytes(12);
    if (!nonce) return nonce;
    auto sealed = base::AesGcmSeal(*key, *nonce, plain, kLabel);
    if (!sealed) return sealed;
    return *nonce + *sealed;
  }

  base::Result<std::string> Unprotect(const std::string& sealed) override {
    auto key = Key(false);
    if (!key) return key;
    if (sealed.size() < 12 + 16) return base::Fail(base::Error::New("secret: the sealed value is too short"));
    auto plain = base::AesGcmOpen(*key, sealed.substr(0, 12), sealed.substr(12), kLabel);
    if (!plain) return base::Fail(base::Error::New("secret: the value was sealed for another account or computer"));
    return plain;
  }

 private:
  // Reads the key, making it on first use when asked to. Created with
  // O_EXCL so two processes never end up with different keys.
  base::Result<std::string> Key(bool create) {
    std::lock_guard lock(mu_);
    if (!key_.empty()) return key_;
    auto data = base::ReadFile(path_);
    if (data && data->size() == 32) {
      key_ = *data;
      return key_;
    }
    if (data) return base::Fail(base::Error::New("secret: the key file " + path_ + " is damaged"));
    if (!base::Is(data.error(), base::ErrNotExist) || !create) return base::Fail(data.error());
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    ::chmod(std::filesystem::path(path_).parent_path().c_str(), 0700);
    auto fresh = base::RandomBytes(32);
    if (!fresh) return fresh;
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) {
        auto again = base::ReadFile(path_);
        if (again && again->size() == 32) {
          key_ = *again;
          return key_;
        }
      }
      return base::Fail(base::Error::New("secret: cannot make the key file " + path_ + ": " + strerror(errno)));
    }
    bool ok = ::write(fd, fresh->data(), 32) == 32 && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      ::unlink(path_.c_str());
      return base::Fail(base::Error::New("secret: cannot write the key file " + path_));
    }
    key_ = *fresh;
    return key_;
  }

  std::string path_;
  std::mutex mu_;
  std::string key_;  // guarded by mu_
};

}  // namespace

std::shared_ptr<Sealer> KeyFileSealer(std::string keyPath) { return std::make_shared<FileSealer>(std::move(keyPath)); }

std::shared_ptr<Sealer> AccountSealer() {
  static const std::shared_ptr<Sealer> sealer = KeyFileSealer(ConfigHome() + "/orvane-ups/seal.key");
  return sealer;
}

}  // namespace orvane::secret
