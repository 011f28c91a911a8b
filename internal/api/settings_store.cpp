/*
 * Keeps the settings and secrets in memory behind one short lock and changes them by draft, write
 * and publish. Readers get copies, so they never see a half-made change. Update writes the files
 * first and replaces the copy in memory afterwards, so a refused or failed change leaves that copy
 * and its version untouched. The private write stores secrets.json before config.json and undoes
 * the first when the second fails.
 */
#include "internal/api/settings_store.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "internal/base/aside.h"
#include "internal/base/format.h"
#include "internal/base/u8path.h"
#include "internal/config/disk.h"

namespace orvane::api {

const base::Error ErrNoVault = base::Error::New("there is nowhere to keep a secret");

namespace {

// The system's disk, with the rewrite of config.json through the store's
// writer.
class WriterDisk final : public config::Disk {
 public:
  // Keeps only a reference, so the writer must outlive this disk.
  explicit WriterDisk(const base::FileWriter& write) : write_(write) {}
  base::Result<std::string> Read(const std::string& path) override { return sys().Read(path); }
  bool Exists(const std::string& path) override { return sys().Exists(path); }
  bool SameFile(const std::string& a, const std::string& b) override { return sys().SameFile(a, b); }
  base::Error CreateNew(const std::string& path, std::string_view data) override { return sys().CreateNew(path, data); }
  base::Error Move(const std::string& from, const std::string& to) override { return sys().Move(from, to); }
  base::Error MakeDirs(const std::string& dir) override { return sys().MakeDirs(dir); }
  base::Error WriteAtomic(const std::string& path, std::string_view data) override {
    // The one operation that does not go to the system's disk, so config.json is written by the
    // same writer as secrets.json.
    return base::WriteFileWith(write_, path, data);
  }

 private:
  static config::Disk& sys() { return config::SystemDisk(); }
  const base::FileWriter& write_;
};

}  // namespace

SettingsStore::SettingsStore(Files files, Stored initial, std::string bad)
    : files_(std::move(files)), stored_(std::move(initial)), bad_(std::move(bad)) {}

config::Config SettingsStore::Settings() const {
  base::MutexLock lock(mu_);
  return stored_.Settings;
}

secret::Secrets SettingsStore::Secrets() const {
  base::MutexLock lock(mu_);
  return stored_.Secrets;
}

Stored SettingsStore::Both() const {
  base::MutexLock lock(mu_);
  return stored_;
}

uint64_t SettingsStore::Version() const {
  base::MutexLock lock(mu_);
  return version_;
}

SettingsStore::Versioned SettingsStore::SettingsAndVersion() const {
  base::MutexLock lock(mu_);
  return Versioned{stored_.Settings, version_, bad_};
}

void SettingsStore::Replace(Stored s) {
  // Neither sanitizes s nor takes the order lock, and the kept file stays named.
  base::MutexLock lock(mu_);
  stored_ = std::move(s);
  ++version_;
}

SettingsStore::Outcome SettingsStore::Update(const Change& change, const HandOver& handOver) {
  // change and handOver both run under this lock but without mu_, so they may read the store;
  // calling Update from either would wait on a lock its own thread holds.
  base::MutexLock order(order_);
  Outcome out;
  out.Before = Both();
  // A change that refuses may leave its draft half edited, since only this copy is touched.
  Stored draft = out.Before;
  out.Refused = change(draft);
  if (!out.Refused.empty()) {
    out.After = out.Before;
    return out;
  }
  // Sanitized before the write, so that the file and the published copy hold the same settings.
  draft.Settings = draft.Settings.Sanitized();
  out.Err = write(out.Before, draft);
  if (out.Err) {
    out.After = out.Before;
    return out;
  }
  {
    base::MutexLock lock(mu_);
    stored_ = draft;
    ++version_;
    bad_.clear();
  }
  out.After = std::move(draft);
  if (handOver) handOver(out.Before, out.After);
  return out;
}

base::Error SettingsStore::write(const Stored& before, const Stored& after) const {
  // Unchanged secrets need no vault and leave secrets.json alone.
  const bool secretsChanged = before.Secrets != after.Secrets;
  std::string path;
  std::optional<std::string> previous;  // none: there was no secrets.json
  if (secretsChanged) {
    if (files_.Vault == nullptr) return ErrNoVault;
    // The file as it is, to put back when config.json cannot follow it.
    path = base::JoinPath(files_.Vault->Dir(), "secrets.json");
    // Bytes that can be read are kept for the way back, a damaged file is set aside, and a missing
    // one leaves previous empty. Any other error ends the change before anything is written.
    auto old = base::ReadFile(path, secret::kMaxFileBytes);
    if (old) {
      previous = *old;
    } else if (base::Damaged(old.error())) {
      // No secrets file at all: kept aside before the new one takes its name.
      auto kept = base::KeepAside(path);
      // Without a kept copy the damaged file must stay where it is, as saving would overwrite it.
      if (!kept) return base::Errorf("secret: %w", kept.error());
      base::Logf(files_.Log, "dashboard: %v; kept as %s", old.error(), *kept);
    } else if (!base::Is(old.error(), base::ErrNotExist)) {
      return base::Errorf("secret: %w", old.error());
    }
    if (auto err = files_.Vault->Save(after.Secrets, files_.Write)) return err;
  }
  WriterDisk disk(files_.Write);
  base::Error err = config::Save(files_.Dir, after.Settings, disk);
  if (err && secretsChanged) {
    base::Error back;
    if (previous) {
      // The old bytes go back as they were read, without passing through the vault.
      back = base::WriteFileWith(files_.Write, path, *previous, {.owner_only = true});
    } else {
      std::error_code ec;
      // With no previous file the new one is removed; after a damaged one, the copy set aside
      // keeps its new name. A file already gone is no error here.
      std::filesystem::remove(base::U8Path(path), ec);
      if (ec) back = base::Errorf("secret: %s", ec.message());
    }
    if (back) base::Logf(files_.Log, "dashboard: putting back secrets.json: %v", back);
  }
  return err;
}

}  // namespace orvane::api
