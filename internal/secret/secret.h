// The sealed secrets of the settings folder (secrets.json): bot tokens, the
// mail password and the remote-viewing key. Each value is sealed for the
// account the program runs under.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/base/file.h"

namespace orvane::secret {

using Secrets = std::map<std::string, std::string>;

// The largest secrets.json read: a handful of sealed values, each a few
// hundred bytes.
inline constexpr int64_t kMaxFileBytes = 256 * 1024;

// Seals bytes for the current account, with a fixed label, and back.
class Sealer {
 public:
  virtual ~Sealer() = default;
  virtual base::Result<std::string> Protect(const std::string& plain) = 0;
  virtual base::Result<std::string> Unprotect(const std::string& sealed) = 0;
};

// The account's own sealer: on this system AES-256-GCM under a key kept in an
// owner-only file of the account's configuration folder.
std::shared_ptr<Sealer> AccountSealer();
// The same over a key file at an explicit path (tests, other accounts).
std::shared_ptr<Sealer> KeyFileSealer(std::string keyPath);

class Store {
 public:
  Store() = default;
  Store(std::string dir, std::shared_ptr<Sealer> sealer) : dir_(std::move(dir)), sealer_(std::move(sealer)) {}

  // The secrets that could be read (never absent) and an error when some
  // could not. An entry that is no regular file (a link, a FIFO, a folder)
  // or a file past kMaxFileBytes is never read: it is renamed aside, as
  // secrets.json.bad (or .bad.1 ...), and no secret is read.
  std::pair<Secrets, base::Error> Load() const;
  // Replaces the stored secrets with the map's non-empty values, rewriting
  // secrets.json through write (absent: base::WriteFileAtomic); a failure
  // leaves secrets.json as it was.
  base::Error Save(const Secrets& secrets, const base::FileWriter& write = {}) const;

  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::shared_ptr<Sealer> sealer_;
};

// A store for secrets.json in the settings folder; nothing is read yet.
Store Open(const std::string& dir);

// "dpapi:" and the standard base64 of the sealed bytes, and back.
base::Result<std::string> Seal(Sealer& sealer, const std::string& value);
base::Result<std::string> Unseal(Sealer& sealer, const std::string& text);

}  // namespace orvane::secret
