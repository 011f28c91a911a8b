// The install of an offered update: download to a temporary file, hold the
// installer, check its size, digest and signer, confirm, start it.
#include "internal/base/u8path.h"
#include "internal/update/install.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/update/checker.h"
#include "internal/winsec/security.h"

namespace orvane::update {

// Detail is added by wrapping one of these as "%w: ...", so the text grows while base::Is, and
// with it Code, still recognizes the kind.
const base::Error ErrNoUpdate = base::Error::New("update: no newer version is available for this computer");
const base::Error ErrNotSupported = base::Error::New("update: on this system a new version is put in place by hand");
const base::Error ErrNotService =
    base::Error::New("update: only the installed service installs an update; this copy was started by hand");
const base::Error ErrInstallBusy = base::Error::New("update: an update is already on its way");
const base::Error ErrDownload = base::Error::New("update: the installer could not be fetched");
const base::Error ErrBadFile = base::Error::New("update: the installer fetched is not the one the manifest names");
const base::Error ErrSigner = base::Error::New("update: the installer is not signed by whoever signed this program");
const base::Error ErrLaunch = base::Error::New("update: the installer could not be started");

std::string Code(const base::Error& err) {
  // The table holds addresses, not copies, so it does not depend on the order in which the errors
  // are constructed. A wrapped error matches too: ErrDownload with ": 404 Not Found" after it
  // gives "download".
  static const std::pair<const base::Error*, const char*> codes[] = {
      {&ErrNoUpdate, "no_update"}, {&ErrNotSupported, "not_supported"}, {&ErrNotService, "not_service"},
      {&ErrInstallBusy, "busy"},   {&ErrDownload, "download"},          {&ErrBadFile, "bad_file"},
      {&ErrSigner, "signer"},      {&ErrLaunch, "launch"}};
  for (auto [e, code] : codes)
    if (base::Is(err, *e)) return code;
  return "failed";
}

std::string InstallerName(std::string_view version) { return "DuraraRAV-Setup-" + std::string(version) + ".exe"; }

namespace {

// One DER element: a one-byte tag and a definite length.
bool ReadElement(std::string_view& in, unsigned char& tag, std::string_view& content) {
  // On success `in` has moved past the element and `content` views the same buffer. On false `in`
  // is unchanged, though `tag` may already be overwritten.
  if (in.size() < 2) return false;
  tag = static_cast<unsigned char>(in[0]);
  if ((tag & 0x1f) == 0x1f) return false;  // high tag numbers have no place in a name
  size_t len = static_cast<unsigned char>(in[1]), at = 2;
  // Long form: the low seven bits count the length bytes that follow. For 82 01 2c, n is 2, len
  // becomes 300 and the content starts at offset 4.
  if (len & 0x80) {
    size_t n = len & 0x7f;
    if (n == 0 || n > 4 || in.size() < 2 + n) return false;  // indefinite or absurd lengths
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(in[2 + i]);
    at += n;
  }
  // `at` is at most in.size() here, so the subtraction cannot wrap, while at + len might where
  // size_t has 32 bits.
  if (in.size() - at < len) return false;
  content = in.substr(at, len);
  in.remove_prefix(at + len);
  return true;
}

// The value of a text string as UTF-8; false for any other kind of value.
bool TextValue(unsigned char tag, std::string_view v, std::string& out) {
  switch (tag) {
    case 0x0c:  // UTF8String
    case 0x13:  // PrintableString
    case 0x14:  // TeletexString
    case 0x16:  // IA5String
    case 0x1a:  // VisibleString
      out = std::string(v);
      return true;
    case 0x1e:    // BMPString: UTF-16 big-endian
    case 0x1c: {  // UniversalString: UTF-32 big-endian
      size_t w = tag == 0x1e ? 2 : 4;
      // Units are two or four bytes wide, so three bytes of BMPString are no text at all.
      if (v.size() % w) return false;
      out.clear();
      for (size_t i = 0; i < v.size(); i += w) {
        uint32_t c = 0;
        for (size_t k = 0; k < w; ++k) c = (c << 8) | static_cast<unsigned char>(v[i + k]);
        // Surrogates are refused, not paired up, so AppendRune gets nothing but valid code points.
        if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
        base::AppendRune(out, c);
      }
      return true;
    }
    default:
      return false;
  }
}

// An empty string counts as blank too, since the search then finds nothing.
bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

void SortUnique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  // std::unique drops equal neighbours only, which is why the sort comes first.
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::string ListText(const std::vector<std::string>& args) {
  // {"/S", "--update"} becomes "[/S --update]", and an empty list "[]".
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? " " : "") + args[i];
  return out + "]";
}

// Removes the download's temporary file unless it was moved into place.
struct TempGuard {
  std::unique_ptr<DownloadFile> file;
  std::string path;
  ~TempGuard() {
    file.reset();  // closed before it goes
    // An empty path means there is nothing to remove: no file was made, or Download cleared the
    // path after the move.
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove(base::U8Path(path), ec);
    }
  }
};

// Size and SHA-256 of the held file against the manifest's.
base::Error SameFile(HeldFile& f, const ManifestFile& want) {
  // Reading goes through the held file from its start, so the bytes checked are those of the
  // handle Install keeps, not of whatever the path names later.
  if (base::Error e = f.Rewind()) return base::Errorf("%w: %v", ErrBadFile, e);
  base::Sha256Stream h;
  std::string buf(1 << 16, '\0');
  int64_t count = 0;
  for (;;) {
    auto n = f.Read(buf.data(), buf.size());
    if (!n) return base::Errorf("%w: %v", ErrBadFile, n.error());
    if (*n == 0) break;
    h.Write(std::string_view(buf.data(), *n));
    count += static_cast<int64_t>(*n);
  }
  // The size is compared first, so a short or long file is reported with its two numbers instead
  // of as a digest mismatch.
  if (count != want.Size) return base::Errorf("%w: %d bytes, the manifest names %d", ErrBadFile, count, want.Size);
  // This compares text, so the manifest's digest must use the same letter case as EncodeHex.
  if (base::EncodeHex(h.Sum()) != want.SHA256) return base::Errorf("%w: its SHA-256 is not the manifest's", ErrBadFile);
  return {};
}

}  // namespace

// A name is a sequence (0x30) of sets (0x31) of attributes (0x30), each attribute an identifier
// (0x06) and a value. An early return leaves Comparable false; the lists may then hold what was
// read before the fault, so callers test Comparable first.
Company CompanyOf(std::string_view der) {
  Company c;
  unsigned char tag;
  std::string_view name, rest = der;
  if (!ReadElement(rest, tag, name) || tag != 0x30 || !rest.empty()) return c;
  while (!name.empty()) {
    std::string_view set;
    if (!ReadElement(name, tag, set) || tag != 0x31) return c;
    // A set may carry several attributes, hence the inner loop.
    while (!set.empty()) {
      std::string_view atv, oid, value;
      unsigned char vtag;
      if (!ReadElement(set, tag, atv) || tag != 0x30) return c;
      // The identifier and the value must use up the attribute; a third element makes the whole
      // name incomparable.
      if (!ReadElement(atv, tag, oid) || tag != 0x06 || !ReadElement(atv, vtag, value) || !atv.empty()) return c;
      std::vector<std::string>* list = nullptr;
      if (oid == std::string_view("\x55\x04\x0a", 3)) list = &c.Organizations;
      if (oid == std::string_view("\x55\x04\x06", 3)) list = &c.Countries;
      // Other attributes are passed over before their value is decoded, so a common name of an
      // unreadable kind does no harm.
      if (!list) continue;
      std::string text;
      // One unusable organization or country spoils the whole name. Skipping it would leave a
      // shorter list that could equal another signer's.
      if (!TextValue(vtag, value, text) || Blank(text)) return c;
      list->push_back(std::move(text));
    }
  }
  SortUnique(c.Organizations);
  SortUnique(c.Countries);
  c.Comparable = !c.Organizations.empty() && !c.Countries.empty();
  if (!c.Comparable) c.Organizations.clear(), c.Countries.clear();
  return c;
}

bool SameSigner(const Signer& a, const Signer& b) {
  Company x = CompanyOf(a.Subject), y = CompanyOf(b.Subject);
  // Both lists are sorted and free of repeats, so comparing them ignores the order in the
  // certificate. {A, B} equals {B, A} but not {A}.
  return x.Comparable && y.Comparable && x.Organizations == y.Organizations && x.Countries == y.Countries;
}

// There are three outcomes: a signer to compare with, an empty optional for an unsigned program,
// or an error that blocks installing.
base::Result<std::optional<Signer>> Checker::ReadSelf() {
  auto held = opt_.Hold(opt_.Self);
  if (!held) return base::Fail(base::Errorf("%w: this program: %v", ErrSigner, held.error()));
  auto s = opt_.Signer(**held);
  if (!s) {
    // Only a missing signature leads to the check by manifest alone. One that is present but
    // cannot be verified is an error, so a damaged program does not slip into the weaker check.
    if (base::Is(s.error(), ErrUnsigned)) {
      base::Logf(opt_.Log,
                 "update: this program carries no signature: an installer is checked against the signed manifest "
                 "alone");
      return std::optional<Signer>{};
    }
    return base::Fail(base::Errorf("%w: this program's own signature: %v", ErrSigner, s.error()));
  }
  // SameSigner could never accept such a certificate, so it is refused here, before anything is
  // downloaded.
  if (!CompanyOf(s->Subject).Comparable)
    return base::Fail(
        base::Errorf("%w: this program's certificate (%q) names no organization and country", ErrSigner, s->Name));
  return std::optional<Signer>{*s};
}

base::Result<std::optional<Signer>> Checker::SelfSigner() {
  // The result is kept for the life of the checker, failures included. Callers arriving during the
  // first read wait for it.
  std::call_once(selfOnce_, [this] { self_ = ReadSelf(); });
  return self_;
}

bool Checker::AsksSigner(const std::optional<Release>& rel) const {
  return rel && opt_.OS == "windows" && opt_.Launch && rel->File && rel->File->Kind == "setup";
}

// The signer is asked for last, so nothing is read when there is no setup to start. An unsigned
// program still counts as installable, because the empty optional is a value.
bool Checker::Installable() { return AsksSigner(Available()) && SelfSigner().has_value(); }

base::Result<std::string> Checker::Download(const base::Context& parent, const Release& rel) {
  namespace fs = std::filesystem;
  // The caller must have made sure that rel.File is set; Install does so.
  const ManifestFile& file = *rel.File;
  const fs::path updates = base::U8Path(opt_.Dir) / "updates";
  // Installers of other versions and their half-finished downloads go; a
  // link planted among them goes itself, and what it points to stays.
  std::error_code ec;
  // On the first update the folder does not exist: ec is set and the loop is skipped without an
  // error.
  for (fs::directory_iterator it(updates, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != rel.Version) (void)winsec::RemoveTree(base::PathText(it->path()));
  }
  const std::string folder = base::PathText(updates / rel.Version);
  if (base::Error e = base::MakeDirs(folder)) return base::Fail(base::Errorf("%w: %v", ErrDownload, e));

  auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::minutes(10));
  TempGuard temp;
  base::Error refused;  // the download's own error, ahead of the client's
  int status = 0;
  int64_t copied = 0;
  auto r = SiteGet(*opt_.Client, ctx, site_, file.URL, file.Size, [&](base::HttpRequest& req) {
    req.OnHeaders = [&](const base::HttpResponse& h) -> base::Error {
      status = h.Status;
      // Other statuses pass without making a file, and their bodies are dropped below; the status
      // is judged once the request is over.
      if (status != 200) return {};
      std::string length = h.Header("Content-Length");
      if (!length.empty()) {
        // -1 stands for a length that is no plain number, so it cannot match. "10x" parses as 10
        // but uses two of three characters, and is refused.
        int64_t announced = -1;
        try {
          size_t used = 0;
          announced = std::stoll(length, &used);
          if (used != length.size()) announced = -1;
        } catch (const std::exception&) {
        }
        if (announced != file.Size)
          return refused = base::Errorf("%w: %d bytes on offer, the manifest names %d", ErrBadFile, announced,
                                        file.Size);
      }
      // The temporary file lies in the folder of the final name, so the later Replace stays within
      // one folder.
      auto made = opt_.CreateTemp(folder, ".download-");
      if (!made) return refused = base::Errorf("%w: %v", ErrDownload, made.error());
      temp.path = (*made)->Path();
      temp.file = std::move(*made);
      return {};
    };
    req.OnBody = [&](std::string_view piece) -> base::Error {
      if (status != 200) return {};
      copied += static_cast<int64_t>(piece.size());
      if (base::Error e = temp.file->Write(piece)) return refused = base::Errorf("%w: %v", ErrDownload, e);
      return {};
    };
  });
  cancel();
  // `refused` is checked first because the client's own result may hide the reason a callback
  // stopped the transfer.
  if (refused) return base::Fail(refused);
  if (!r) return base::Fail(base::Errorf("%w: %v", ErrDownload, r.error()));
  if (r->Status != 200) return base::Fail(base::Errorf("%w: %s", ErrDownload, StatusText(r->Status)));
  if (!temp.file) return base::Fail(base::Errorf("%w: no file was written", ErrDownload));
  // The file is closed before it is renamed, and a failing close counts as a failed download.
  if (base::Error e = temp.file->Close()) return base::Fail(base::Errorf("%w: %v", ErrDownload, e));
  // This catches a wrong size when no Content-Length was announced, while the guard still owns the
  // file and removes it.
  if (copied != file.Size)
    return base::Fail(base::Errorf("%w: %d bytes came, the manifest names %d", ErrBadFile, copied, file.Size));
  const std::string path = base::JoinPath(folder, InstallerName(rel.Version));
  if (base::Error e = Replace(temp.path, path)) return base::Fail(base::Errorf("%w: %v", ErrDownload, e));
  // From here the guard has nothing to remove, and the installer belongs to the caller.
  temp.path.clear();
  return path;
}

base::Error Checker::Install(const base::Context& ctx, const std::function<base::Error(const Release&)>& confirm) {
  auto rel = Available();
  if (!rel) return ErrNoUpdate;
  if (opt_.OS != "windows" || !rel->File || rel->File->Kind != "setup") return ErrNotSupported;
  if (!opt_.Launch) return ErrNotService;
  // A second caller leaves before Idle exists, so its return cannot clear the flag of the install
  // under way.
  if (busy_.exchange(true)) return ErrInstallBusy;
  struct Idle {
    std::atomic<bool>& b;
    ~Idle() { b = false; }
  } idle{busy_};

  // Reading the own signer first means a program that cannot vouch for itself fetches nothing.
  auto self = SelfSigner();
  if (!self) return self.error();
  auto path = Download(ctx, *rel);
  if (!path) return path.error();
  std::unique_ptr<HeldFile> file;
  // A file that fails a check holds someone else's bytes under the setup's
  // name: it goes, as a failed download does. Closed first, or Windows
  // keeps it.
  auto reject = [&](base::Error e) {
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(base::U8Path(*path), ignored);
    return e;
  };
  // The file may have changed since the download, so size, digest and signer are read from the
  // held file and not taken from the transfer.
  auto held = opt_.Hold(*path);
  if (!held) return reject(base::Errorf("%w: %v", ErrBadFile, held.error()));
  file = std::move(*held);
  if (base::Error e = SameFile(*file, *rel->File)) return reject(e);
  if (*self) {
    auto theirs = opt_.Signer(*file);
    // The reader's error goes in with %v, not %w, so base::Is finds ErrSigner in the result but
    // not ErrUnsigned.
    if (!theirs) return reject(base::Errorf("%w: %v", ErrSigner, theirs.error()));
    if (!SameSigner(*theirs, **self))
      return reject(
          base::Errorf("%w: signed by %q, this program by %q", ErrSigner, theirs->Name, (*self)->Name));
  }
  // Confirmation comes after the checks. Its error is returned unwrapped and the verified file
  // stays on disk, since nothing is wrong with it.
  if (base::Error e = confirm(*rel)) return e;
  base::Logf(opt_.Log, "update: starting the installer of %s: %s %v", rel->Version, *path, ListText(kInstallArgs));
  // `file` is still held during the launch and is let go when Install returns.
  if (base::Error e = opt_.Launch(*path, kInstallArgs)) return base::Errorf("%w: %v", ErrLaunch, e);
  return {};
}

}  // namespace orvane::update
