// The update checker: when to ask the update site, what it learned (kept in
// update.json), and whether this computer is inside a release's rollout.
//
// Locks: the file lock orders every read and write of update.json and is
// held across them; the checker's mutex, taken after it, guards the state
// and is held only to read or change it, never across a file's read or
// write (the dashboard's I/O thread asks Available and Installable), network
// I/O, a download or a check of a file, nor while the Found callback or an
// install's confirmation (the agent's UpdateStarts, which takes the agent's
// mutex) runs. A second install while one is on its way is refused at once
// through an atomic flag, without either lock. This program's own signer is
// read once, by the checker's task or the start-up, before a release that
// could be installed is offered, so that Installable never reads it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/http_client.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"
#include "internal/update/install.h"
#include "internal/update/platform.h"
#include "internal/update/site.h"

namespace orvane::update {

extern const base::Error ErrNoKey;        // "update: no release key is built into this program: ..."
extern const base::Error ErrOldManifest;  // "update: the manifest is older than one seen before"

// The maker's update site and signing keys, supplied at build time
// (ORVANE_UPDATE_SITE, ORVANE_UPDATE_KEYS as base64 keys separated by
// commas); a build without keys never looks for updates.
std::string MakerSite();
std::vector<std::string> ManifestKeys();

// The newer version this computer may install.
struct Release {
  std::string Version;
  base::Time Released;
  ManifestNotes Notes;
  std::optional<ManifestFile> File;
};

struct Options {
  std::string Base;
  std::string Dir;
  std::string Version;
  std::string OS = "windows";
  std::string Arch = "amd64";
  std::vector<std::string> Keys;
  std::shared_ptr<const base::HttpClient> Client;
  const base::Clock* Clock = nullptr;
  base::LogFunc Log;
  std::function<void(const Release&)> Found;
  // Starts a downloaded installer; unset, this copy installs nothing.
  std::function<base::Error(const std::string& path, const std::vector<std::string>& args)> Launch;
  // This program's own file, for the signer check.
  std::string Self;
  // Reads a held file's signer; default: the platform's check.
  std::function<base::Result<update::Signer>(HeldFile&)> Signer;
  // The platform's file operations, replaced only by tests.
  std::function<base::Result<std::unique_ptr<HeldFile>>(const std::string&)> Hold;
  std::function<base::Result<std::unique_ptr<DownloadFile>>(const std::string& folder, std::string_view prefix)>
      CreateTemp;
  // Every rewrite of update.json; absent: base::WriteFileAtomic.
  base::FileWriter Write;
};

// What update.json holds.
struct State {
  std::string Seed;
  base::Time Tried, Checked;
  int64_t Serial = 0;
  std::string Manifest, Signature;
  std::string Told;
};

// Whether the seed places this computer inside the manifest's rollout.
bool InRollout(const std::string& seed, const Manifest& m);

class Checker {
 public:
  static base::Result<std::unique_ptr<Checker>> New(Options opt);

  // The checker's task: a first check about a minute after the start, then
  // every 10 minutes when due; returns when ctx ends.
  void Run(const base::Context& ctx) EXCLUDES(fileMu_, mu_);
  std::optional<Release> Available() const EXCLUDES(mu_);

  // One check when due: whether the site was tried, and the error.
  std::pair<bool, base::Error> Check(const base::Context& ctx) EXCLUDES(fileMu_, mu_);
  State Snapshot() const EXCLUDES(mu_);

  // Whether Install can work as far as is known without downloading.
  bool Installable() EXCLUDES(mu_);
  // Downloads the offered setup file, holds it, checks its size, SHA-256 and
  // signer, lets confirm refuse, and starts it with "/S --update". Only one
  // runs at a time; nothing is started unless every check passed.
  base::Error Install(const base::Context& ctx, const std::function<base::Error(const Release&)>& confirm)
      EXCLUDES(mu_);

 private:
  explicit Checker(Options opt, URL site) : opt_(std::move(opt)), site_(std::move(site)) {}
  void Load() REQUIRES(fileMu_) EXCLUDES(mu_);
  // Reads update.json: none when it is missing; a damaged (or empty) one is
  // moved aside to update.json.bad (.bad.1 ...) with one log line and a new
  // state given; one that cannot be read is left alone and the error given.
  base::Result<std::optional<State>> ReadFileState() REQUIRES(fileMu_) EXCLUDES(mu_);
  // Reads update.json into the state: a missing file leaves it as it is;
  // one that cannot be read is noted (unread_) and the error returned.
  base::Error ReadStored() REQUIRES(fileMu_) EXCLUDES(mu_);
  // man_ from the stored manifest, when it still verifies.
  void RestoreManifest() REQUIRES(mu_);
  // After update.json could be read late: its state joined with what this
  // run learned meanwhile.
  void Join(const State& mine) REQUIRES(mu_);
  // Writes update.json as the state is now; while it could not be read,
  // reads it again first and writes nothing until that succeeds.
  base::Error Save() REQUIRES(fileMu_) EXCLUDES(mu_);
  void SaveOrLog() REQUIRES(fileMu_) EXCLUDES(mu_);
  bool Due(base::Time now) const REQUIRES(mu_);
  // The release m offers this computer, if any.
  std::optional<Release> ReleaseOf(const Manifest& m) const REQUIRES(mu_);
  std::optional<Release> AvailableLocked() const REQUIRES(mu_);
  // The release to tell of, marked as told (update.json to be saved).
  std::optional<Release> NewsLocked() REQUIRES(mu_);
  // Whether Installable would ask for this program's signer about rel.
  bool AsksSigner(const std::optional<Release>& rel) const;
  std::string Path() const { return opt_.Dir + "/update.json"; }
  base::Result<std::optional<Signer>> SelfSigner();
  base::Result<std::optional<Signer>> ReadSelf();
  base::Result<std::string> Download(const base::Context& ctx, const Release& rel);

  Options opt_;
  URL site_;
  base::Mutex fileMu_;  // held across every read and write of update.json
  mutable base::Mutex mu_ ACQUIRED_AFTER(fileMu_);
  State st_ GUARDED_BY(mu_);
  std::optional<Manifest> man_ GUARDED_BY(mu_);
  std::string lastErr_ GUARDED_BY(mu_);
  // update.json exists but could not be read: it is read again before any
  // save, never written over unread.
  bool unread_ GUARDED_BY(mu_) = false;

  std::atomic<bool> busy_{false};  // an install is on its way
  std::once_flag selfOnce_;
  base::Result<std::optional<Signer>> self_{std::nullopt};
};

}  // namespace orvane::update
