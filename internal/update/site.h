// The update site: its address rules, the rule that keeps every request and
// redirect on it, and the manifest it serves with that manifest's signature.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/http_client.h"
#include "internal/base/time.h"

namespace orvane::update {

extern const base::Error ErrTooMuch;       // "update: the download site sent too much"
extern const base::Error ErrBadSignature;  // "update: the manifest does not carry the brand's signature"
extern const base::Error ErrBadManifest;   // "update: the manifest is not one this program reads"

inline constexpr int64_t kManifestLimit = 1048576;
inline constexpr int64_t kSignatureLimit = 1024;
inline constexpr int64_t kFileLimit = int64_t{1} << 30;

// An absolute address taken apart; path is percent-decoded.
struct URL {
  std::string scheme;  // lower case
  bool opaque = false;  // no "//" after the scheme
  bool user = false;    // user information present
  std::string host;     // with the port, as written
  std::string path;
  bool query = false, fragment = false;
};
std::optional<URL> ParseURL(std::string_view text);

// The host of an address without port and IPv6 brackets.
std::string Hostname(const URL& u);

// The update site's base address, trailing "/" removed; https, or plain http
// to this computer only.
base::Result<URL> Site(std::string_view base);
// Whether the host name names this computer (localhost or a loopback IP).
bool Loopback(std::string_view host);
// Whether the address lies under the site: same scheme and host, a clean path
// below the site's, no user, query or fragment.
bool OnSite(const URL& site, const URL& u);
bool OnSite(const URL& site, std::string_view address);
// The site's address as text, for requests: base + "/" + name.
std::string SiteText(const URL& site);

// stable.json.sig: 64 bytes of base64 with white space around it.
base::Result<std::string> DecodeSignature(std::string_view bytes);

struct ManifestNotes {
  std::string VI, EN;
};
struct ManifestFile {
  std::string OS, Arch, Kind, URL;
  int64_t Size = 0;
  std::string SHA256;
};
struct ManifestRollout {
  int64_t Percent = 0;
};
struct Manifest {
  int64_t Schema = 0;
  int64_t Serial = 0;
  std::string Channel;
  std::string Version;
  base::Time Released;
  ManifestNotes Notes;
  std::vector<ManifestFile> Files;
  std::optional<ManifestRollout> Rollout;
};

// Reads a manifest as JSON (unknown members ignored, names matched also
// without regard to case); errors wrap ErrBadManifest.
base::Result<Manifest> ParseManifest(std::string_view bytes);
// The manifest's rules against the site.
base::Error Valid(const URL& site, const Manifest& m);
// The signature under the first key that holds, then the manifest read and
// checked. Nothing of an unsigned file is read.
base::Result<Manifest> Verify(const std::vector<std::string>& keys, const URL& site, std::string_view bytes,
                              std::string_view sig);

// The redirect rule: refuses a fifth redirect and one away from the site.
base::Error RedirectAllowed(const URL& site, std::string_view to, int made);

// A GET through client, following redirects under the rule above; the body
// is kept up to limit + 1 bytes. Used for the manifest files and installers.
// prepare, when given, sets up each request before it goes (to stream the
// body, for one).
base::Result<base::HttpResponse> SiteGet(const base::HttpClient& client, const base::Context& ctx, const URL& site,
                                         std::string url, int64_t limit,
                                         const std::function<void(base::HttpRequest&)>& prepare = {});
// A status as its code and reason, such as "404 Not Found".
std::string StatusText(int code);
// One file of the site: status 200 and at most limit bytes.
base::Result<std::string> Get(const base::HttpClient& client, const base::Context& ctx, const URL& site,
                              std::string_view name, int64_t limit);

struct Fetched {
  std::string manifest, signature;
};
// stable.json and its signature, bounded together by 15 s.
base::Result<Fetched> Fetch(const base::HttpClient& client, const base::Context& ctx, const URL& site);

}  // namespace orvane::update
