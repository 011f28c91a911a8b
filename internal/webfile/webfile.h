// The static file server of the web app: every file with the content type
// of its extension, a strong entity tag from its SHA-256, and a gzip copy
// made once per version of the file for browsers that take it; conditional
// requests, byte ranges and HEAD as HTTP has them. It knows nothing of the
// HTTP server: a request comes in as method and header lines, and the answer
// goes out as status, header lines and body for the server to write as they
// are.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/mutex.h"
#include "internal/base/time.h"
#include "internal/webfile/tree.h"

namespace orvane::webfile {

// Header lines in order; names compare without regard to letter case.
class Header {
 public:
  // The first value of the name, or empty.
  std::string Get(std::string_view name) const;
  // Every value of the name, line by line, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every line of the name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& Lines() const { return lines_; }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

struct Request {
  std::string Method = "GET";
  webfile::Header Header;
};

// The answer. Body is what goes on the wire: empty for HEAD and 304, while
// Content-Length (set on every answer but 304) tells the length a GET gets;
// the server writes the header lines as they are and adds no
// Content-Length of its own.
struct Response {
  int Status = 200;
  webfile::Header Header;
  std::string Body;
};

// Extension (with its dot) to the Content-Type sent for it; the "/" route
// serves only these.
extern const std::map<std::string, std::string, std::less<>> ContentTypes;

// The part of name from its last "." after its last "/"; empty when none.
std::string Extension(std::string_view name);

// The tree name that a request's URL path (decoded, without the query)
// names: "/" put in front, cleaned lexically (doubled slashes, "." and ".."
// removed, so it never climbs above the root), the leading "/" taken off;
// empty becomes "index.html".
std::string NameOf(std::string_view url_path);

// Whether the Accept-Encoding lines (in order) take gzip.
bool acceptsGzip(const std::vector<std::string>& lines);

// The WHATWG MIME-sniffing type of content, for a name whose extension the
// table lacks: the common signatures, else "text/plain; charset=utf-8" for
// text and "application/octet-stream" for binary data.
std::string Sniff(std::string_view content);

class Files {
 public:
  // One cache entry, never changed once made.
  struct Entry {
    int64_t size = 0;
    base::Time mod;                 // zero for the built-in tree
    std::string kind;               // Content-Type
    std::string tag;                // 32 hex digits: the first 16 bytes of SHA-256
    std::optional<std::string> gz;  // the gzip copy, kept only when it saves more than an eighth
  };

  explicit Files(std::shared_ptr<const Tree> fsys);
  static std::unique_ptr<Files> New(std::shared_ptr<const Tree> fsys) { return std::make_unique<Files>(fsys); }

  const Tree& tree() const { return *fsys_; }

  // The "/" route: GET and HEAD only (else 405 "method not allowed"); the
  // name from NameOf; a name whose extension is not in ContentTypes, that
  // the tree lacks, or that is a folder gets 404; else Content-Type from the
  // table, Cache-Control "no-cache", and Serve.
  void Route(Response& w, const Request& r, std::string_view url_path);

  // Writes the answer for the file name (a cleaned tree name).
  void Serve(Response& w, const Request& r, std::string_view name);

  // The cache entry of name: reused while the tree reports the same size
  // and modification time, else made anew (read, hashed, compressed) under
  // the one lock.
  base::Result<std::shared_ptr<const Entry>> file(std::string_view name);

 private:
  std::shared_ptr<const Tree> fsys_;
  base::Mutex mu_;
  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> known_ GUARDED_BY(mu_);
};

// The standard content server over a body of known size and no
// modification time, taking the entity tag from w's ETag: If-Match,
// If-None-Match (304), If-Range, byte ranges (206, several as
// multipart/byteranges, 416 when none can be met) and HEAD. read gives
// bytes of the body by offset and length.
void ServeContent(Response& w, const Request& r, int64_t size,
                  const std::function<base::Result<std::string>(int64_t off, int64_t n)>& read);

// A plain-text failure: status, Content-Type "text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", and the text with a line feed.
void Fail(Response& w, const Request& r, int status, std::string_view text);

}  // namespace orvane::webfile
