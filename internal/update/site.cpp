/*
 * Fetches a release manifest and its detached signature from one download site and accepts it only
 * if both the signature and the contents hold. Site turns the configured address into a URL, Fetch
 * loads the two small files within it, and Verify checks the signature over the raw bytes before
 * ParseManifest reads them and Valid judges the fields. OnSite is the one test of whether an
 * address belongs to the site, and manifest links and redirects both go through it. Nothing is
 * kept between calls.
 */
#include "internal/update/site.h"

#include <algorithm>
#include <cctype>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/format.h"
#include "internal/base/ip.h"
#include "internal/base/json_read.h"
#include "internal/base/names.h"
#include "internal/update/version.h"

namespace orvane::update {

// Wrapped with %w further down, so base::Is still finds the kind of failure under the added
// detail.
const base::Error ErrTooMuch = base::Error::New("update: the download site sent too much");
const base::Error ErrBadSignature = base::Error::New("update: the manifest does not carry the brand's signature");
const base::Error ErrBadManifest = base::Error::New("update: the manifest is not one this program reads");

namespace {

// Decodes in one pass and never looks again at what it produced: "%41" gives "A", while "%2541"
// gives "%41". An escape cut short at the end, or one without two hex digits, makes the whole text
// invalid.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int a = base::HexDigit(s[i + 1]), b = base::HexDigit(s[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return out;
}

// The path with "." and ".." segments, doubled and trailing "/" removed.
std::string Clean(std::string_view p) {
  std::string out;
  for (auto s : base::PathNames(p, "/", false)) out += "/" + std::string(s);
  return out.empty() ? "/" : out;
}

}  // namespace

// A code outside the table comes back as the bare number: 404 gives "404 Not Found", 418 gives
// "418".
std::string StatusText(int code) {
  static const std::pair<int, const char*> reasons[] = {
      {200, "OK"},          {301, "Moved Permanently"},     {302, "Found"},       {303, "See Other"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {403, "Forbidden"},
      {404, "Not Found"},   {410, "Gone"},                  {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"},   {504, "Gateway Timeout"}};
  for (auto [c, r] : reasons)
    if (c == code) return std::to_string(code) + " " + r;
  return std::to_string(code);
}

// Splits an address into parts and records user info, query and fragment only as flags, which Site
// and OnSite use to refuse it. The scheme is lowered and the path unescaped; the host stays as
// written, with its port and brackets.
std::optional<URL> ParseURL(std::string_view text) {
  URL u;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  u.scheme = base::Lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // Read as unsigned, so bytes from 0x80 up pass; as a signed char they could be negative and fall
  // under 0x21.
  for (unsigned char c : rest)
    if (c < 0x21 || c == 0x7f) return std::nullopt;  // spaces and control bytes make no address
  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = true;
    rest = rest.substr(0, h);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = true;
    rest = rest.substr(0, q);
  }
  // Without "//" there is no host: "mailto:x" is opaque, "https:/x" has only a path. Site refuses
  // both.
  if (!rest.starts_with("//")) {
    u.opaque = !rest.starts_with("/");
    auto p = Unescape(rest);
    if (!p) return std::nullopt;
    u.path = *p;
    return u;
  }
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view auth = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  // The host begins after the last '@', so a familiar name placed before it is not taken for the
  // host.
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
    u.user = true;
    auth = auth.substr(at + 1);
  }
  u.host = std::string(auth);
  if (auth.starts_with('[')) {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = auth.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
  }
  std::string_view port;
  // A colon inside the brackets is part of an IPv6 address. In "[::1]" the last colon stands
  // before ']' and there is no port; in "[::1]:8080" it stands after, and the port is "8080".
  if (size_t c = auth.rfind(':'); c != std::string_view::npos && (!auth.starts_with('[') || c > auth.find(']')))
    port = auth.substr(c + 1);
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  auto p = Unescape(path);
  if (!p) return std::nullopt;
  u.path = *p;
  return u;
}

// The host without port or brackets: "[::1]:8080" gives "::1", "h:8080" gives "h".
std::string Hostname(const URL& u) {
  std::string_view h = u.host;
  if (h.starts_with('[')) {
    size_t close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  if (size_t c = h.rfind(':'); c != std::string_view::npos) h = h.substr(0, c);
  return std::string(h);
}

// No name is looked up: the host must be exactly "localhost", in lower case, or a literal loopback
// address.
bool Loopback(std::string_view host) {
  if (host == "localhost") return true;
  auto ip = base::ParseIP(host);
  return ip && ip->IsLoopback();
}

base::Result<URL> Site(std::string_view base) {
  std::string_view t = base;
  while (t.ends_with('/')) t.remove_suffix(1);
  auto u = ParseURL(t);
  if (!u || u->opaque || Hostname(*u).empty() || u->user || u->query || u->fragment)
    return base::Fail(base::Errorf("update: %q is not the address of a download site", base));
  if (u->scheme == "https" || (u->scheme == "http" && Loopback(Hostname(*u)))) return *u;
  return base::Fail(base::Errorf("update: %q: the download site must be https", base));
}

// The host is compared with its port, so "h:443" is not on the site "h". The "/" added to the
// prefix keeps "/dlx/a" out of "/dl". The path is already unescaped here, so "/dl/%2e%2e/x" is
// seen as "/dl/../x" and refused because Clean changes it; a trailing slash is refused the same
// way.
bool OnSite(const URL& site, const URL& u) {
  return !u.opaque && u.scheme == site.scheme && base::Lower(u.host) == base::Lower(site.host) && !u.user && !u.query &&
         !u.fragment && u.path.starts_with(site.path + "/") && Clean(u.path) == u.path;
}

bool OnSite(const URL& site, std::string_view address) {
  auto u = ParseURL(address);
  return u && OnSite(site, *u);
}

std::string SiteText(const URL& site) {
  // Requests go to the scheme, host and path as kept: the path re-escaped
  // only where a request line needs it.
  std::string path;
  // A '%' in the kept path was itself unescaped, so it is not in the list and goes out as "%25".
  for (unsigned char c : site.path) {
    if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos)
      path += static_cast<char>(c);
    else
      path += base::Format("%%%02X", static_cast<int>(c));
  }
  return site.scheme + "://" + site.host + path;
}

// Takes the base64 text with any whitespace around it and returns the 64 raw bytes of an Ed25519
// signature. A blank file ends as ErrBadSignature too.
base::Result<std::string> DecodeSignature(std::string_view bytes) {
  const char* ws = " \t\r\n\v\f";
  size_t b = bytes.find_first_not_of(ws);
  std::string_view t = b == std::string_view::npos ? std::string_view{} : bytes.substr(b, bytes.find_last_not_of(ws) - b + 1);
  auto sig = base::DecodeBase64(t, base::Base64::Std);
  if (!sig || sig->size() != 64)
    return base::Fail(base::Errorf("%w: %s is not a signature", ErrBadSignature, "stable.json.sig"));
  return *sig;
}

namespace {

using base::Member;

base::Error Bad(std::string detail) { return base::Errorf("%w: %v", ErrBadManifest, detail); }

// A name that is not there leaves out as it was and is no error; whether the value is needed is
// for Valid to decide. Every type but std::string is read as an integer.
template <typename T>
base::Error Take(const base::Json& obj, std::string_view name, T& out) {
  const base::Json* v = Member(obj, name);
  if (!v) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    auto s = base::AsString(*v);
    if (!s) return Bad(base::Format("%s: %v", name, s.error().Text()));
    out = *s;
  } else {
    auto n = base::AsInt(*v);
    if (!n) return Bad(base::Format("%s: %v", name, n.error().Text()));
    out = *n;
  }
  return {};
}

}  // namespace

// Checks only the JSON's shape and types; ranges and addresses are left to Valid, so a result from
// here alone is not yet an accepted manifest.
base::Result<Manifest> ParseManifest(std::string_view bytes) {
  auto parsed = base::ParseValue(bytes);
  if (!parsed) return base::Fail(Bad(parsed.error().Text()));
  const base::Json& j = *parsed;
  if (!j.is_object()) return base::Fail(Bad("not a JSON object"));
  Manifest m;
  std::string released;
  // The whole list is built before the loop starts, so every Take runs and the first error in list
  // order is reported.
  for (base::Error e : {Take(j, "schema", m.Schema), Take(j, "serial", m.Serial), Take(j, "channel", m.Channel),
                        Take(j, "version", m.Version), Take(j, "released", released)})
    if (e) return base::Fail(e);
  // Parsed only when present; otherwise the empty text would be refused as a date.
  if (const base::Json* r = Member(j, "released"); r) {
    auto t = base::ParseRFC3339(released);
    if (!t) return base::Fail(Bad(base::Format("released: %v", t.error().Text())));
    m.Released = *t;
  }
  if (const base::Json* n = Member(j, "notes")) {
    if (!n->is_object()) return base::Fail(Bad("notes: not an object"));
    for (base::Error e : {Take(*n, "vi", m.Notes.VI), Take(*n, "en", m.Notes.EN)})
      if (e) return base::Fail(e);
  }
  if (const base::Json* fs = Member(j, "files")) {
    if (!fs->is_array()) return base::Fail(Bad("files: not an array"));
    for (const auto& f : *fs) {
      // A null entry still takes its place in the list as a default ManifestFile and is judged by
      // Valid like the others.
      if (f.is_null()) {
        m.Files.emplace_back();
        continue;
      }
      if (!f.is_object()) return base::Fail(Bad("files: an entry is not an object"));
      ManifestFile x;
      for (base::Error e : {Take(f, "os", x.OS), Take(f, "arch", x.Arch), Take(f, "kind", x.Kind), Take(f, "url", x.URL),
                            Take(f, "size", x.Size), Take(f, "sha256", x.SHA256)})
        if (e) return base::Fail(e);
      m.Files.push_back(std::move(x));
    }
  }
  if (const base::Json* r = Member(j, "rollout")) {
    if (!r->is_object()) return base::Fail(Bad("rollout: not an object"));
    ManifestRollout ro;
    if (base::Error e = Take(*r, "percent", ro.Percent)) return base::Fail(e);
    m.Rollout = ro;
  }
  return m;
}

// Returns the first rule broken. Empty notes, an empty file list and an absent rollout all pass.
base::Error Valid(const URL& site, const Manifest& m) {
  auto bad = [](std::string d) { return base::Errorf("%w: %s", ErrBadManifest, d); };
  if (m.Schema != 1) return bad(base::Format("schema %d; this program reads %d", m.Schema, 1));
  if (m.Channel != "stable") return bad(base::Format("channel %q", m.Channel));
  if (m.Serial <= 0) return bad(base::Format("serial %d", m.Serial));
  if (!IsRelease(m.Version)) return bad(base::Format("version %q", m.Version));
  if (m.Rollout && (m.Rollout->Percent < 0 || m.Rollout->Percent > 100))
    return bad(base::Format("rollout %d %%", m.Rollout->Percent));
  for (const std::string* n : {&m.Notes.VI, &m.Notes.EN})
    if (!n->empty() && !OnSite(site, *n)) return bad(base::Format("notes %q are not on the download site", *n));
  for (const ManifestFile& f : m.Files) {
    if (f.OS.empty() || f.Arch.empty() || (f.Kind != "setup" && f.Kind != "binary"))
      return bad(base::Format("file %q: os %q, arch %q, kind %q", f.URL, f.OS, f.Arch, f.Kind));
    if (!OnSite(site, f.URL)) return bad(base::Format("file %q is not on the download site", f.URL));
    // 64 digits are the 32 bytes of a SHA-256; upper-case hex is refused.
    bool hex = f.SHA256.size() == 64 && std::all_of(f.SHA256.begin(), f.SHA256.end(), [](char c) {
                 return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    if (f.Size < 1 || f.Size > kFileLimit || !hex)
      return bad(base::Format("file %q: size %d, sha256 %q", f.URL, f.Size, f.SHA256));
  }
  return {};
}

// The signature covers the exact bytes received, so it is checked before any parsing and nothing
// unsigned reaches ParseManifest. One matching key is enough; with no keys every manifest is
// refused.
base::Result<Manifest> Verify(const std::vector<std::string>& keys, const URL& site, std::string_view bytes,
                              std::string_view sig) {
  bool signedByKey = std::any_of(keys.begin(), keys.end(),
                                 [&](const std::string& k) { return base::Ed25519Verify(k, bytes, sig); });
  if (!signedByKey) return base::Fail(ErrBadSignature);
  auto m = ParseManifest(bytes);
  if (!m) return m;
  if (base::Error e = Valid(site, *m)) return base::Fail(e);
  return m;
}

// made counts the redirect being judged: the fourth passes, the fifth is refused, so SiteGet sends
// at most five requests.
base::Error RedirectAllowed(const URL& site, std::string_view to, int made) {
  if (made > 4) return base::Error::New("update: too many redirects");
  auto u = ParseURL(to);
  if (!u || !OnSite(site, *u))
    return base::Errorf("update: a redirect away from the download site, to %s", u ? Hostname(*u) : std::string(to));
  return {};
}

// Returns the first response that is not a redirect to follow, whatever its status; a 304 or a 3xx
// without Location counts as such. The first url must be one ParseURL takes, since a relative
// Location is resolved from it unchecked.
base::Result<base::HttpResponse> SiteGet(const base::HttpClient& client, const base::Context& ctx, const URL& site,
                                         std::string url, int64_t limit,
                                         const std::function<void(base::HttpRequest&)>& prepare) {
  for (int made = 0;; ++made) {
    base::HttpRequest req;
    // Runs anew for each hop and before the fields below, which therefore override whatever it set
    // in them.
    if (prepare) prepare(req);
    req.URL = url;
    req.Headers = {{"User-Agent", "Orvane-UPS"}};
    // One byte over the limit lets the caller tell a body of exactly limit bytes from a longer
    // one.
    req.MaxBody = limit + 1;
    auto r = client.Do(ctx, req);
    if (!r) return r;
    if (r->Status < 300 || r->Status > 399 || r->Status == 304 || r->Header("Location").empty()) return r;
    std::string loc = r->Header("Location");
    // A relative Location is resolved against the host the request went to.
    if (loc.starts_with("/") && !loc.starts_with("//")) {
      auto cur = ParseURL(url);
      loc = cur->scheme + "://" + cur->host + loc;
    }
    // Judged before the next request is sent. A Location such as "//host/x" or "a/b" has no
    // scheme, fails to parse and is refused here.
    if (base::Error e = RedirectAllowed(site, loc, made + 1)) return base::Fail(e);
    url = loc;
  }
}

// Anything but a 200 is an error, and so is a body over limit, which is never handed on cut short.
base::Result<std::string> Get(const base::HttpClient& client, const base::Context& ctx, const URL& site,
                              std::string_view name, int64_t limit) {
  auto r = SiteGet(client, ctx, site, SiteText(site) + "/" + std::string(name), limit);
  if (!r) return base::Fail(r.error());
  if (r->Status != 200) return base::Fail(base::Errorf("update: %s: %s", name, StatusText(r->Status)));
  if (r->Truncated || static_cast<int64_t>(r->Body.size()) > limit)
    return base::Fail(base::Errorf("%w: %s is over %d bytes", ErrTooMuch, name, limit));
  return std::move(r->Body);
}

// One 15-second deadline covers both requests together. The signature is only decoded here; the
// manifest's bytes are returned untouched for Verify to check against it.
base::Result<Fetched> Fetch(const base::HttpClient& client, const base::Context& parent, const URL& site) {
  auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(15));
  auto m = Get(client, ctx, site, "stable.json", kManifestLimit);
  if (!m) return base::Fail(m.error());
  auto s = Get(client, ctx, site, "stable.json.sig", kSignatureLimit);
  if (!s) return base::Fail(s.error());
  auto sig = DecodeSignature(*s);
  if (!sig) return base::Fail(sig.error());
  return Fetched{std::move(*m), std::move(*sig)};
}

}  // namespace orvane::update
