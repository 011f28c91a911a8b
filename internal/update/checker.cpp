/*
 * Decides when to ask the update site, verifies the manifest it answers with, and offers a newer
 * release if this computer falls inside its rollout. New fills in defaults and loads the stored
 * state; Run then calls Check again and again, and Due lets through only the calls whose time has
 * come. Check records the try, fetches and verifies with no lock held, then takes fileMu_ and mu_,
 * in that order, to store the result. Found is called after both are released.
 */
#include "internal/update/checker.h"

#include "internal/base/aside.h"
#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/json_read.h"
#include "internal/update/site.h"
#include "internal/update/version.h"

namespace orvane::update {

const base::Error ErrNoKey =
    base::Error::New("update: no release key is built into this program: no update is looked for");
// Check wraps this with the two serials, so callers have to test for it with base::Is and not by
// its text.
const base::Error ErrOldManifest = base::Error::New("update: the manifest is older than one seen before");

#ifndef ORVANE_UPDATE_SITE
#define ORVANE_UPDATE_SITE "https://updates.orvane.invalid/ups"
#endif
#ifndef ORVANE_UPDATE_KEYS
#define ORVANE_UPDATE_KEYS ""
#endif

std::string MakerSite() { return ORVANE_UPDATE_SITE; }

// An entry that is not base64 or does not decode to 32 bytes is left out without an error. For
// "A,B" the first pass takes A, the second finds no comma, takes the rest and ends the loop.
std::vector<std::string> ManifestKeys() {
  std::vector<std::string> keys;
  std::string_view all = ORVANE_UPDATE_KEYS;
  while (!all.empty()) {
    size_t comma = all.find(',');
    auto k = base::DecodeBase64(all.substr(0, comma), base::Base64::Std);
    if (k && k->size() == 32) keys.push_back(*k);
    all = comma == std::string_view::npos ? std::string_view{} : all.substr(comma + 1);
  }
  return keys;
}

// The digest's first four bytes, read as a big-endian number modulo 100, give a bucket from 0 to
// 99. Bytes 00 00 01 2c are 300, so bucket 0, which is inside from 1 percent on; 0 percent admits
// nobody. Raising the percentage keeps those already inside, and since the version is hashed too,
// each release deals the buckets anew.
bool InRollout(const std::string& seed, const Manifest& m) {
  if (!m.Rollout || m.Rollout->Percent >= 100) return true;
  std::string d = base::Sha256(seed + std::string(1, '\0') + m.Version);
  uint32_t n = 0;
  // The cast matters where char is signed: a byte of 0x80 or more would otherwise be sign-extended
  // and set all the higher bits of n.
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(d[i]);
  return static_cast<int64_t>(n % 100) < m.Rollout->Percent;
}

base::Result<std::unique_ptr<Checker>> Checker::New(Options opt) {
  if (opt.Base.empty()) opt.Base = MakerSite();
  if (!opt.Client) opt.Client = base::DefaultHttpClient();
  if (!opt.Clock) opt.Clock = &base::SystemClock();
  if (!opt.Log) opt.Log = [](const std::string&) {};
  if (!opt.Signer) opt.Signer = [](HeldFile& f) { return FileSigner(f.Path()); };
  if (!opt.Hold) opt.Hold = [](const std::string& path) { return update::Hold(path); };
  if (!opt.CreateTemp) opt.CreateTemp = [](const std::string& dir, std::string_view prefix) {
    return update::CreateTemp(dir, prefix);
  };
  auto site = Site(opt.Base);
  if (!site) return base::Fail(site.error());
  // An empty list passes: such a checker still loads its state, but Check answers ErrNoKey and Run
  // returns at once.
  if (opt.Keys.size() > 2) return base::Fail(base::Errorf("update: %d keys; at most %d are believed", opt.Keys.size(), 2));
  for (const auto& k : opt.Keys)
    if (k.size() != 32) return base::Fail(base::Error::New("update: a key is not an Ed25519 public key"));
  std::unique_ptr<Checker> c(new Checker(std::move(opt), std::move(*site)));
  {
    // Nobody else can hold the new checker yet; the lock is taken because Load and the saves it
    // makes are declared to need it.
    base::MutexLock file(c->fileMu_);
    c->Load();
  }
  // A stored release may be offered at once: its signer question is asked
  // here, not by the first state answer.
  if (auto rel = c->Available(); c->AsksSigner(rel)) (void)c->SelfSigner();
  return c;
}

namespace {

// The largest update.json read: the manifest and its signature as the site
// may send them (in base64), and the few other members.
constexpr int64_t kMaxStateBytes = (kManifestLimit + kSignatureLimit) / 3 * 4 + 64 * 1024;

std::string TimeText(const base::Time& t) { return t.RFC3339(); }

// A member that is absent or null keeps its default, while one of the wrong type, such as a serial
// of "5" in quotes, fails the whole text. ReadFileState then treats the file as damaged.
base::Result<State> ParseState(const std::string& text) {
  auto j = base::ParseFirstValue(text);
  if (!j) return base::Fail(j.error());
  if (!j->is_object()) return base::Fail(base::Error::New("not a JSON object"));
  State s;
  auto str = [&](const char* k, std::string& out) -> base::Error {
    auto it = j->find(k);
    if (it == j->end() || it->is_null()) return {};
    auto v = base::AsString(*it);
    if (!v) return base::Errorf("%s: %w", k, v.error());
    out = *v;
    return {};
  };
  std::string tried, checked, man, sig;
  // All the str calls run while the list is built; the loop then returns the first error in this
  // order.
  for (base::Error e : {str("seed", s.Seed), str("tried", tried), str("checked", checked), str("manifest", man),
                        str("signature", sig), str("told", s.Told)})
    if (e) return base::Fail(e);
  if (auto it = j->find("serial"); it != j->end() && !it->is_null()) {
    auto v = base::AsInt(*it);
    if (!v) return base::Fail(base::Errorf("serial: %w", v.error()));
    s.Serial = *v;
  }
  for (auto [text, out] : {std::pair{&tried, &s.Tried}, std::pair{&checked, &s.Checked}}) {
    if (text->empty()) continue;
    auto t = base::ParseRFC3339(*text);
    if (!t) return base::Fail(t.error());
    *out = *t;
  }
  for (auto [text, out] : {std::pair{&man, &s.Manifest}, std::pair{&sig, &s.Signature}}) {
    if (text->empty()) continue;
    auto b = base::DecodeBase64(*text, base::Base64::Std);
    if (!b) return base::Fail(base::Error::New("manifest or signature: not base64"));
    *out = *b;
  }
  return s;
}

// InRollout hashes the seed as text, so two spellings of the same bytes would land in different
// buckets. Encoding it again and comparing admits only the spelling EncodeHex gives.
bool ValidSeed(const std::string& seed) {
  auto b = base::DecodeHex(seed);
  return b && b->size() == 16 && seed == base::EncodeHex(*b);
}

}  // namespace

// An empty optional means no file, and callers keep the state they have; a State, even a blank one
// after damage, replaces it. An error means that nothing may be written yet.
base::Result<std::optional<State>> Checker::ReadFileState() {
  auto text = base::ReadFile(Path(), kMaxStateBytes);
  if (!text && base::Is(text.error(), base::ErrNotExist)) return std::optional<State>{};
  if (!text && !base::Damaged(text.error())) {
    // Perhaps only for now: the file stays and is read again before any save.
    return base::Fail(base::Errorf("%s cannot be read, kept as it is: %v", Path(), text.error()));
  }
  // A link, a FIFO or a file past the bound is never read: damaged too.
  auto s = text ? ParseState(*text) : base::Result<State>(base::Fail(text.error()));
  if (s) return std::optional<State>{std::move(*s)};
  // Kept aside for whoever looks at it; the state starts anew and is saved.
  auto kept = base::KeepAside(Path());
  // The damaged file is still in place, so the error makes ReadStored set unread_, and the next
  // save tries again before it writes.
  if (!kept) return base::Fail(kept.error());
  base::Logf(opt_.Log, "update: %s was damaged (%v); kept as %s, the update state starts anew", Path(), s.error(),
             *kept);
  return std::optional<State>{State{}};
}

base::Error Checker::ReadStored() {
  auto read = ReadFileState();
  base::MutexLock lock(mu_);
  if (!read) {
    unread_ = true;
    return read.error();
  }
  unread_ = false;
  if (*read) st_ = std::move(**read);
  return {};
}

// man_ is cleared first, so a stored manifest that does not verify with the present keys offers
// nothing. The stored serial must also reach the manifest's: serial 3 beside a manifest of serial
// 5 is not taken.
void Checker::RestoreManifest() {
  man_.reset();
  if (st_.Manifest.empty()) return;
  auto m = Verify(opt_.Keys, site_, st_.Manifest, st_.Signature);
  if (m && st_.Serial >= m->Serial) man_ = *m;
}

void Checker::Load() {
  // An unreadable file is reported by the save of the new seed below.
  (void)ReadStored();
  bool seeded = false;
  {
    base::MutexLock lock(mu_);
    if (!ValidSeed(st_.Seed)) {
      auto r = base::RandomBytes(16);
      st_.Seed = r ? base::EncodeHex(*r) : std::string(32, '0');
      seeded = true;
    }
  }
  // Called after the block above has released mu_, which Save takes itself. With a valid seed
  // nothing is written at start-up.
  if (seeded) SaveOrLog();
  base::MutexLock lock(mu_);
  RestoreManifest();
}

// Here st_ holds what the file said and mine what was in memory. The file's seed wins when valid,
// so the rollout bucket stays put. Tried and Checked move together because Due compares them, and
// serial, manifest and signature move as one set: with 0 in the file and 5 in memory, the 5 and
// its manifest are kept.
void Checker::Join(const State& mine) {
  if (!ValidSeed(st_.Seed)) st_.Seed = mine.Seed;
  if (mine.Tried.After(st_.Tried)) {
    st_.Tried = mine.Tried;
    st_.Checked = mine.Checked;
  }
  if (!mine.Manifest.empty() && mine.Serial >= st_.Serial) {
    st_.Serial = mine.Serial;
    st_.Manifest = mine.Manifest;
    st_.Signature = mine.Signature;
  }
  if (!mine.Told.empty()) st_.Told = mine.Told;
  RestoreManifest();
}

base::Error Checker::Save() {
  bool unread;
  {
    base::MutexLock lock(mu_);
    unread = unread_;
  }
  if (unread) {
    // Never written over unread: what it holds (above all the seed) joins
    // what this run learned meanwhile.
    auto read = ReadFileState();
    base::MutexLock lock(mu_);
    if (!read) return read.error();
    // Copied after the read and under the lock, so changes made while the file was being read are
    // included.
    State mine = st_;
    unread_ = false;
    if (*read) st_ = std::move(**read);
    Join(mine);
  }
  std::string text;
  {
    // The text is built under mu_ and written after its release; fileMu_, held by the caller,
    // keeps two saves from writing in the wrong order.
    base::MutexLock lock(mu_);
    // The members in their documented order, not a tree's sorted one.
    base::JsonWriter w(2);
    w.Object();
    w.Field("seed", st_.Seed).Field("tried", TimeText(st_.Tried)).Field("checked", TimeText(st_.Checked));
    w.Key("serial").Int(st_.Serial);
    if (!st_.Manifest.empty()) w.Field("manifest", base::EncodeBase64(st_.Manifest, base::Base64::Std));
    if (!st_.Signature.empty()) w.Field("signature", base::EncodeBase64(st_.Signature, base::Base64::Std));
    if (!st_.Told.empty()) w.Field("told", st_.Told);
    w.End();
    text = w.Finish();
  }
  if (base::Error e = base::MakeDirs(opt_.Dir)) return e;
  return base::WriteFileWith(opt_.Write, Path(), text);
}

void Checker::SaveOrLog() {
  if (base::Error e = Save()) base::Logf(opt_.Log, "update: %v", e);
}

// Check gives Checked the same time as Tried when it succeeds, so equal times mean a success and a
// wait of 24 hours; otherwise the last try failed and one hour is enough. Tried at 10:00 without
// success, the site is due again at 11:00.
bool Checker::Due(base::Time now) const {
  if (st_.Tried.IsZero()) return true;
  auto since = now.Sub(st_.Tried);
  if (since < base::Duration(0)) return true;  // the clock went back
  if (st_.Checked == st_.Tried) return since >= std::chrono::hours(24);
  return since >= std::chrono::hours(1);
}

// Gives nothing when the versions cannot be compared, when m is not newer, or outside the rollout.
// A release with no file for this OS and architecture is still returned, with File empty, so it
// can be told of though there is nothing to download.
std::optional<Release> Checker::ReleaseOf(const Manifest& m) const {
  Order o = CompareVersions(m.Version, opt_.Version);
  if (!o.comparable || o.order <= 0 || !InRollout(st_.Seed, m)) return std::nullopt;
  Release r{m.Version, m.Released, m.Notes, std::nullopt};
  const std::string kind = opt_.OS == "windows" ? "setup" : "binary";
  for (const ManifestFile& f : m.Files)
    if (f.OS == opt_.OS && f.Arch == opt_.Arch && f.Kind == kind) {
      r.File = f;
      break;
    }
  return r;
}

std::optional<Release> Checker::AvailableLocked() const {
  if (!man_) return std::nullopt;
  return ReleaseOf(*man_);
}

std::optional<Release> Checker::Available() const {
  base::MutexLock lock(mu_);
  return AvailableLocked();
}

// Marks the version as told before the callback runs, so the caller has to save the state and then
// call Found. Without a Found callback nothing is marked, and a later run that has one can still
// tell of it.
std::optional<Release> Checker::NewsLocked() {
  auto r = AvailableLocked();
  if (!r || r->Version == st_.Told || !opt_.Found) return std::nullopt;
  st_.Told = r->Version;
  return r;
}

State Checker::Snapshot() const {
  base::MutexLock lock(mu_);
  return st_;
}

std::pair<bool, base::Error> Checker::Check(const base::Context& ctx) {
  if (opt_.Keys.empty()) return {false, ErrNoKey};
  base::Time now;
  {
    base::MutexLock file(fileMu_);
    {
      base::MutexLock lock(mu_);
      now = opt_.Clock->Now();
      if (!Due(now)) return {false, {}};
      // Set and saved before the network is used: a restart during the fetch does not ask again at
      // once, and a second caller finds the check not due. Checked stays behind until success, so
      // any error below counts as a failed try.
      st_.Tried = now;
    }
    SaveOrLog();
  }
  base::Error err;
  std::optional<Manifest> m;
  Fetched got;
  // f and v stay in scope through the else branches, which lets the last one move out of both.
  if (auto f = Fetch(*opt_.Client, ctx, site_); !f) {
    err = f.error();
  } else if (auto v = Verify(opt_.Keys, site_, f->manifest, f->signature); !v) {
    err = v.error();
  } else {
    got = std::move(*f);
    m = std::move(*v);
  }
  if (m) {
    // Before the release is offered, so that no state answer reads it.
    std::optional<Release> rel;
    {
      base::MutexLock lock(mu_);
      rel = ReleaseOf(*m);
    }
    if (AsksSigner(rel)) (void)SelfSigner();
  }
  std::optional<Release> news;
  {
    base::MutexLock file(fileMu_);
    bool stored = false;
    {
      base::MutexLock lock(mu_);
      // Compared only now because mu_ was free during the fetch and st_ may have changed. An equal
      // serial is accepted: after 5, another 5 is stored again and a 4 is refused. Clearing m
      // leaves the earlier manifest on offer.
      if (m && m->Serial < st_.Serial) {
        err = base::Errorf("%w: serial %d, after %d", ErrOldManifest, m->Serial, st_.Serial);
        m.reset();
      }
      if (m) {
        st_.Checked = now;
        st_.Serial = m->Serial;
        st_.Manifest = std::move(got.manifest);
        st_.Signature = std::move(got.signature);
        man_ = std::move(m);
        stored = true;
      }
      // Runs after a failed check too, so a release already stored but not yet told of is not held
      // back.
      news = NewsLocked();
    }
    // One write for the new manifest and the release now told of.
    if (stored || news) SaveOrLog();
  }
  if (news) opt_.Found(*news);
  return {true, err};
}

// Tells first of a release stored by an earlier run, before the opening minute's wait. Sleep
// returning false ends the task.
void Checker::Run(const base::Context& ctx) {
  if (opt_.Keys.empty()) {
    base::Logf(opt_.Log, "%s", ErrNoKey.Text());
    return;
  }
  std::optional<Release> news;
  {
    base::MutexLock file(fileMu_);
    {
      base::MutexLock lock(mu_);
      news = NewsLocked();
    }
    if (news) SaveOrLog();
  }
  if (news) opt_.Found(*news);
  if (!opt_.Clock->Sleep(ctx, std::chrono::seconds(60))) return;
  for (;;) {
    auto [tried, err] = Check(ctx);
    if (tried) {
      std::string text = err ? err.Text() : "";
      bool changed;
      {
        base::MutexLock lock(mu_);
        // The same error on each try is logged once. A success stores an empty text, so the error
        // is logged again if it comes back afterwards.
        changed = text != lastErr_;
        lastErr_ = text;
      }
      if (err && changed && !ctx.Err()) base::Logf(opt_.Log, "update: no check: %v", err);
    }
    if (!opt_.Clock->Sleep(ctx, std::chrono::minutes(10))) return;
  }
}

}  // namespace orvane::update
