/*
 * Seals values with AES-256-GCM under one 32-byte key that lives in a file and is cached in memory
 * after its first successful read or creation. Protect and Unprotect both obtain the key through
 * Key, which runs under the mutex, so threads sharing a sealer agree on it. Only Protect may cause
 * the key file to be made.
 */
#include "internal/secret/keyfile.h"

#include <filesystem>

#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/mutex.h"
#include "internal/base/u8path.h"
#include "internal/secret/secret.h"

namespace orvane::secret {

const base::Error ErrKeyExists = base::Error::New("the key file exists");

namespace {

constexpr size_t kKeyBytes = 32;

class FileSealer final : public Sealer {
 public:
  explicit FileSealer(std::string path) : path_(std::move(path)) {}

  base::Result<std::string> Protect(const std::string& plain) override {
    auto key = Key(true);
    if (!key) return key;
    auto nonce = base::RandomBytes(12);
    if (!nonce) return nonce;
    auto sealed = base::AesGcmSeal(*key, *nonce, plain, kSealLabel);
    if (!sealed) return sealed;
    // The nonce goes in front because Unprotect needs it to open the value and cuts it off by its
    // fixed length.
    return *nonce + *sealed;
  }

  base::Result<std::string> Unprotect(const std::string& sealed) override {
    auto key = Key(false);
    if (!key) return key;
    // 12 bytes of nonce and 16 of tag: an empty text seals to exactly 28 bytes and passes, and 27
    // is refused before substr.
    if (sealed.size() < 12 + 16) return base::Fail(base::Error::New("secret: the sealed value is too short"));
    auto plain = base::AesGcmOpen(*key, sealed.substr(0, 12), sealed.substr(12), kSealLabel);
    if (!plain) return base::Fail(base::Error::New("secret: the value was sealed for another account or computer"));
    return plain;
  }

 private:
  // Reads the key, making it on first use when asked to. Created exclusively
  // so two processes never end up with different keys.
  base::Result<std::string> Key(bool create) {
    base::MutexLock lock(mu_);
    if (!key_.empty()) return key_;
    auto data = base::ReadFile(path_, kKeyBytes);
    if (data && data->size() == kKeyBytes) {
      key_ = *data;
      return key_;
    }
    // A file of the wrong size ends here and is not replaced, since a new key could not open what
    // the old one sealed.
    if (data || base::Damaged(data.error())) {
      return base::Fail(base::Error::New("secret: the key file " + path_ + " is damaged"));
    }
    // Without create a missing key stays an error: a fresh key could open no existing value.
    if (!base::Is(data.error(), base::ErrNotExist) || !create) return base::Fail(data.error());
    const std::string dir = base::PathText(base::U8Path(path_).parent_path());
    if (!dir.empty()) {
      if (base::Error err = base::MakeDirs(dir, true)) return base::Fail(err);
    }
    auto fresh = base::RandomBytes(kKeyBytes);
    if (!fresh) return fresh;
    if (base::Error err = createKeyFile(path_, *fresh)) {
      if (base::Is(err, ErrKeyExists)) {
        // Another process made the file after the read above, so its key is taken and the fresh
        // one dropped.
        auto again = base::ReadFile(path_, kKeyBytes);
        if (again && again->size() == kKeyBytes) {
          key_ = *again;
          return key_;
        }
      }
      return base::Fail(base::Errorf("secret: cannot make the key file %s: %w", path_, err));
    }
    key_ = *fresh;
    return key_;
  }

  std::string path_;
  base::Mutex mu_;
  std::string key_ GUARDED_BY(mu_);
};

}  // namespace

std::shared_ptr<Sealer> KeyFileSealer(std::string keyPath) { return std::make_shared<FileSealer>(std::move(keyPath)); }

}  // namespace orvane::secret
