/*
 * Answers requests for the web app's files from a Tree. Route turns a URL path into a tree name,
 * refuses what may not be served and passes the rest to Serve, which takes the file's entry from
 * file() and chooses between its gzip copy and the plain bytes. ServeContent takes the entity tag
 * from the response, so ETag must be set before it is called. Entries never change and are shared
 * by pointer; the lock guards the map that holds them.
 */
#include "internal/webfile/webfile.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/names.h"

namespace orvane::webfile {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal number such as "0.5", "1", "+1e0"; false when it does not read
// whole.
bool ReadWeight(std::string_view s, double& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  out = v;
  return true;
}

// gzip at the best compression; nothing when the compressor fails.
std::optional<std::string> Gzip(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the window bits of 15 asks zlib for a gzip header and trailer in place of its own
  // format.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // The buffer holds the worst case, so the single Z_FINISH call below can end the stream; any
  // code but Z_STREAM_END counts as failure.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t n = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(n);
  return out;
}

void NotFound(Response& w, const Request& r) { Fail(w, r, 404, "404 page not found"); }

}  // namespace

// ---- Header.

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : lines_) {
    if (base::EqualFold(k, name)) return v;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : lines_) {
    if (base::EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return base::EqualFold(l.first, name); });
}

// Deletes before adding, so the name ends up on one line, behind the others.
void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Header::Add(std::string_view name, std::string_view value) { lines_.emplace_back(name, value); }

void Header::Del(std::string_view name) {
  std::erase_if(lines_, [&](const auto& l) { return base::EqualFold(l.first, name); });
}

// ---- Names and types.

const std::map<std::string, std::string, std::less<>> ContentTypes = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".webmanifest", "application/manifest+json; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
};

// Scans back from the end: "app.min.js" gives ".js", while "v1.2/readme" meets the slash first and
// gives nothing.
std::string Extension(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(name.substr(i - 1));
  }
  return "";
}

// Keeps a stack of elements that ".." pops; on an empty stack it does nothing. "/a/../../b//c"
// pushes a, pops it, ignores the second "..", then pushes b and c, giving "b/c".
std::string NameOf(std::string_view url_path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= url_path.size()) {
    size_t slash = url_path.find('/', start);
    if (slash == std::string_view::npos) slash = url_path.size();
    std::string_view elem = url_path.substr(start, slash - start);
    if (elem == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!elem.empty() && elem != ".") {
      parts.push_back(elem);
    }
    start = slash + 1;
  }
  std::string name;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) name += '/';
    name += parts[i];
  }
  return name.empty() ? "index.html" : name;
}

// Both weights start at -1, meaning not mentioned, so that an explicit gzip entry wins over "*"
// whatever their order: "gzip;q=0, *" leaves gzip at 0 and any at 1 and returns false. "*;q=0.5"
// alone returns true, and no lines at all return false.
bool acceptsGzip(const std::vector<std::string>& lines) {
  double gzip = -1, any = -1;
  for (const auto& line : lines) {
    std::string_view rest = line;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view elem = rest.substr(0, comma);
      size_t semi = elem.find(';');
      std::string coding = base::Lower(Trim(elem.substr(0, semi)));
      double weight = 1;
      if (semi != std::string_view::npos) {
        std::string_view params = elem.substr(semi + 1);
        while (true) {
          size_t next = params.find(';');
          std::string_view param = Trim(params.substr(0, next));
          size_t eq = param.find('=');
          if (eq != std::string_view::npos && base::Lower(Trim(param.substr(0, eq))) == "q") {
            double v;
            // An unreadable weight is ignored and the coding keeps its default of 1.
            if (ReadWeight(Trim(param.substr(eq + 1)), v)) weight = v;
          }
          if (next == std::string_view::npos) break;
          params = params.substr(next + 1);
        }
      }
      if (coding == "gzip" || coding == "x-gzip") {
        gzip = weight;
      } else if (coding == "*") {
        any = weight;
      }
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  if (gzip >= 0) return gzip > 0;
  return any > 0;
}

void Fail(Response& w, const Request& r, int status, std::string_view text) {
  w.Status = status;
  // These would describe a file body that is no longer sent; Serve may have set an ETag before it
  // failed.
  for (const char* name : {"Content-Encoding", "Content-Range", "ETag", "Accept-Ranges"}) w.Header.Del(name);
  w.Header.Set("Content-Type", "text/plain; charset=utf-8");
  w.Header.Set("X-Content-Type-Options", "nosniff");
  std::string body = std::string(text) + "\n";
  // Measured before HEAD drops the body: "404 page not found" and its line feed give 19 for both
  // methods.
  w.Header.Set("Content-Length", std::to_string(body.size()));
  w.Body = r.Method == "HEAD" ? "" : std::move(body);
}

// ---- Files.

Files::Files(std::shared_ptr<const Tree> fsys) : fsys_(std::move(fsys)) {}

base::Result<std::shared_ptr<const Files::Entry>> Files::file(std::string_view name) {
  // Stat comes before the read: if a change in between alters the size or time, the entry carries
  // the older values, and the next call sees the difference and builds it again.
  auto info = fsys_->Stat(name);
  if (!info) return base::Fail(info.error());
  // Held through reading, hashing and compressing, so that requests arriving together for a new
  // file share one entry, at the price of blocking lookups of other files meanwhile.
  base::MutexLock lock(mu_);
  if (auto it = known_.find(name); it != known_.end()) {
    if (it->second->size == info->Size && it->second->mod.Equal(info->Mod)) return it->second;
  }
  auto content = fsys_->ReadFile(name);
  if (!content) return base::Fail(content.error());
  auto e = std::make_shared<Entry>();
  e->size = info->Size;
  e->mod = info->Mod;
  e->tag = base::EncodeHex(base::Sha256(*content).substr(0, 16));
  if (auto it = ContentTypes.find(Extension(name)); it != ContentTypes.end()) {
    e->kind = it->second;
  } else {
    e->kind = Sniff(*content);
  }
  const size_t n = content->size();
  // With 800 bytes the copy must come in under 700. An empty file gives a limit of 0, which no
  // copy meets, so it never has one.
  if (auto gz = Gzip(*content); gz && gz->size() < n - n / 8) e->gz = std::move(*gz);
  std::shared_ptr<const Entry> out = e;
  known_.insert_or_assign(std::string(name), out);
  return out;
}

void Files::Serve(Response& w, const Request& r, std::string_view name) {
  auto entry = file(name);
  if (!entry) {
    Fail(w, r, 500, "the file cannot be read");
    return;
  }
  const Entry& e = **entry;
  if (!w.Header.Has("Content-Type")) w.Header.Set("Content-Type", e.kind);
  if (e.gz) {
    // Set for the plain answer too, because a cache must keep the two forms apart whenever a gzip
    // copy exists.
    w.Header.Add("Vary", "Accept-Encoding");
    if (acceptsGzip(r.Header.Values("Accept-Encoding"))) {
      w.Header.Set("Content-Encoding", "gzip");
      // A strong tag stands for exact bytes, so the compressed form needs one of its own.
      w.Header.Set("ETag", "\"" + e.tag + "-gz\"");
      w.Header.Set("Content-Length", std::to_string(e.gz->size()));
      // Range is dropped from a copy of the request, so the gzip form is sent whole and byte
      // ranges apply just to the plain form.
      Request whole = r;
      whole.Header.Del("Range");
      const std::string& gz = *e.gz;
      ServeContent(w, whole, static_cast<int64_t>(gz.size()), [&gz](int64_t off, int64_t n) {
        return base::Result<std::string>(gz.substr(static_cast<size_t>(off), static_cast<size_t>(n)));
      });
      return;
    }
  }
  w.Header.Set("ETag", "\"" + e.tag + "\"");
  auto f = fsys_->Open(name);
  if (!f) {
    Fail(w, r, 500, "the file cannot be read");
    return;
  }
  File& file = **f;
  ServeContent(w, r, file.Size(), [&file](int64_t off, int64_t n) { return file.ReadAt(off, n); });
}

void Files::Route(Response& w, const Request& r, std::string_view url_path) {
  if (r.Method != "GET" && r.Method != "HEAD") {
    w.Header.Set("Allow", "GET, HEAD");
    Fail(w, r, 405, "method not allowed");
    return;
  }
  std::string name = NameOf(url_path);
  auto type = ContentTypes.find(Extension(name));
  if (type == ContentTypes.end()) {
    NotFound(w, r);
    return;
  }
  auto info = fsys_->Stat(name);
  if (!info) {
    // A name with a backslash passes NameOf but is invalid in the tree, and counts as missing.
    // Other errors fall through to Serve, which stats again and answers 500 if that still fails.
    if (base::Is(info.error(), base::ErrNotExist) || base::Is(info.error(), ErrInvalidName)) {
      NotFound(w, r);
      return;
    }
  } else if (info->Dir) {
    NotFound(w, r);
    return;
  }
  w.Header.Set("Content-Type", type->second);
  w.Header.Set("Cache-Control", "no-cache");
  Serve(w, r, name);
}

}  // namespace orvane::webfile
