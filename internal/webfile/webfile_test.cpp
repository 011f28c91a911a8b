/*
 * Checks the web file server by sending requests through Files::Route and comparing status,
 * headers and body, mostly over an in-memory FakeTree. AppTree builds the usual set of files, Get
 * turns one call into a Request and hands back the Response, and the tests keep a shared pointer
 * to the tree so they can change files or switch on failures between requests. Later tests run the
 * folder tree and the built-in tree through one table of names, so both must answer alike. The
 * last test compares the built-in files with the web folder in the source tree, which must be
 * present when it runs.
 */
#include "internal/webfile/webfile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "internal/base/file.h"
#include "internal/base/format.h"

namespace orvane::webfile {
namespace {

namespace fs = std::filesystem;

// An in-memory tree whose files a test can change and make fail.
class FakeTree final : public Tree {
 public:
  // The transparent std::less<> lets Stat and Open look up a string_view without building a
  // std::string.
  std::map<std::string, std::string, std::less<>> files;
  std::set<std::string, std::less<>> dirs;
  std::map<std::string, base::Time, std::less<>> mods;
  bool fail_open = false;
  bool fail_read = false;
  // Counts the opens that succeeded; mutable because Open is const. A test compares it before and
  // after a request to see whether the file was opened again.
  mutable int reads = 0;

  // Files win over directories, and the time stays at its default unless mods has an entry. The
  // two fail flags are not looked at here, so a file can be found by Stat and still fail to open
  // or read.
  base::Result<FileInfo> Stat(std::string_view name) const override {
    if (auto it = files.find(name); it != files.end()) {
      FileInfo info{static_cast<int64_t>(it->second.size()), {}, false};
      if (auto m = mods.find(name); m != mods.end()) info.Mod = m->second;
      return info;
    }
    if (dirs.contains(name)) return FileInfo{0, {}, true};
    return base::Fail(base::Errorf("stat %s: %w", name, base::ErrNotExist));
  }
  base::Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    // Fails before the lookup and before the count, so a broken open leaves reads as it was.
    if (fail_open) return base::Fail(base::Error::New("open: broken"));
    auto it = files.find(name);
    if (it == files.end()) return base::Fail(base::Errorf("open %s: %w", name, base::ErrNotExist));
    ++reads;
    // Mem takes its own copy of the bytes and of fail_read, so later changes to the tree do not
    // reach a file that is already open.
    return std::make_unique<Mem>(it->second, fail_read);
  }

 private:
  class Mem final : public File {
   public:
    Mem(std::string d, bool fail) : d_(std::move(d)), fail_(fail) {}
    int64_t Size() const override { return static_cast<int64_t>(d_.size()); }
    // off must lie between 0 and Size(): substr returns an empty string at exactly Size() and
    // throws beyond it. An n that runs past the end is cut to what is left.
    base::Result<std::string> ReadAt(int64_t off, int64_t n) override {
      if (fail_) return base::Fail(base::Error::New("read: broken"));
      return d_.substr(static_cast<size_t>(off), static_cast<size_t>(n));
    }

   private:
    std::string d_;
    bool fail_;
  };
};

// Unpacks a gzip body in one inflate call. With Z_FINISH that reaches Z_STREAM_END only if the
// whole text fits the 1 MiB buffer, so larger test files would need a larger buffer.
std::string Gunzip(const std::string& gz) {
  z_stream zs{};
  // 15 is the largest window; adding 16 makes zlib accept a gzip header and trailer only, so a
  // bare zlib stream fails the test.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  // The buffer was filled with zeros, so it is cut to the bytes really written before it is
  // compared.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// Text that compresses well, like the app's scripts.
std::string Script() {
  // The 400 lines come to 14,580 bytes: 10 of 33 bytes, 90 of 35 and 300 of 37. The range tests
  // rely on the text being far longer than the few bytes they ask for.
  std::string s;
  for (int i = 0; i < 400; ++i)
    s += "function f" + std::to_string(i) + "(a) { return a + " + std::to_string(i) + "; }\n";
  return s;
}

// Runs one request through Route and returns what was written. The path goes to Route as an
// argument of its own and is not set in the Request.
Response Get(Files& files, std::string_view path, std::vector<std::pair<std::string, std::string>> headers = {},
             std::string method = "GET") {
  Request r;
  r.Method = std::move(method);
  for (auto& [k, v] : headers) r.Header.Add(k, v);
  Response w;
  files.Route(w, r, path);
  return w;
}

// A shared pointer, so a test can keep one end and alter the tree while Files serves from the
// other.
std::shared_ptr<FakeTree> AppTree() {
  auto t = std::make_shared<FakeTree>();
  t->files["index.html"] = "<!doctype html><title>x</title>\n";
  t->files["app.js"] = Script();
  t->files["styles.css"] = "body{}\n";
  t->files["i18n/en.json"] = "{}";
  t->files["manifest.webmanifest"] = "{}";
  t->files["icons/favicon.png"] = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  t->files["logo.svg"] = "<svg/>";
  // The explicit length is needed: the data starts with a zero byte, and a plain literal would
  // give an empty string.
  t->files["favicon.ico"] = std::string("\0\0\1\0", 4);
  t->files["licenses.txt"] = "MIT\n";
  t->files["setup.exe"] = "MZ";
  t->files["README"] = "read me";
  // folder.js is a directory with a servable extension, so the lookup has to notice the directory
  // and not just the name.
  t->dirs = {".", "i18n", "icons", "folder.js"};
  return t;
}

// The refused paths cover a missing file, directories with and without a trailing slash, an
// extension outside the table and a name with no extension. They must all give the same 404, so
// the answer does not tell that setup.exe or README exists.
TEST(Route, NamesTypesAndRefusals) {
  Files files(AppTree());
  struct Case {
    std::string path;
    int status;
    std::string type;  // expected Content-Type
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/app.js", 200, "text/javascript; charset=utf-8"},
      {"/styles.css", 200, "text/css; charset=utf-8"},
      {"/i18n/en.json", 200, "application/json; charset=utf-8"},
      {"/manifest.webmanifest", 200, "application/manifest+json; charset=utf-8"},
      {"/icons/favicon.png", 200, "image/png"},
      {"/logo.svg", 200, "image/svg+xml"},
      {"/favicon.ico", 200, "image/x-icon"},
      {"/licenses.txt", 200, "text/plain; charset=utf-8"},
      // Cleaned before the lookup: never above the root.
      {"//i18n//./en.json", 200, "application/json; charset=utf-8"},
      {"/../../../licenses.txt", 200, "text/plain; charset=utf-8"},
      {"/icons/../styles.css", 200, "text/css; charset=utf-8"},
      // Refused.
      {"/missing.js", 404, "text/plain; charset=utf-8"},
      {"/i18n", 404, "text/plain; charset=utf-8"},
      {"/i18n/", 404, "text/plain; charset=utf-8"},
      {"/folder.js", 404, "text/plain; charset=utf-8"},
      {"/setup.exe", 404, "text/plain; charset=utf-8"},
      {"/README", 404, "text/plain; charset=utf-8"},
      {"/icons/.png", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    Response w = Get(files, c.path);
    EXPECT_EQ(w.Status, c.status) << c.path;
    EXPECT_EQ(w.Header.Get("Content-Type"), c.type) << c.path;
    if (c.status == 200) {
      // no-cache lets a browser keep the file but makes it ask again before each use, which is
      // what the ETag and the 304 answers serve.
      EXPECT_EQ(w.Header.Get("Cache-Control"), "no-cache") << c.path;
      EXPECT_EQ(w.Header.Get("Content-Length"), std::to_string(w.Body.size())) << c.path;
    } else {
      EXPECT_EQ(w.Body, "404 page not found\n") << c.path;
      EXPECT_FALSE(w.Header.Has("ETag")) << c.path;
    }
  }
  EXPECT_EQ(Get(files, "/").Body, "<!doctype html><title>x</title>\n");

  for (std::string method : {"POST", "PUT", "DELETE"}) {
    Response w = Get(files, "/", {}, method);
    EXPECT_EQ(w.Status, 405) << method;
    EXPECT_EQ(w.Body, "method not allowed\n") << method;
    // HTTP requires a 405 to list the methods that are allowed.
    EXPECT_EQ(w.Header.Get("Allow"), "GET, HEAD");
  }
}

// NameOf cleans the path before anything is looked up: in "/a/b/../c.js" the ".." removes b and
// leaves "a/c.js". At the root ".." has nothing to remove, so "/.." ends up empty and becomes
// index.html. "/a/b/" loses its slash, which is why Route treats "/i18n/" like the directory
// "/i18n".
TEST(Route, NameOfAndExtension) {
  const std::pair<std::string, std::string> names[] = {
      {"/", "index.html"},     {"", "index.html"},     {"/a/b/../c.js", "a/c.js"},
      {"/a/./b.js", "a/b.js"}, {"/../x.css", "x.css"}, {"///a//b.png", "a/b.png"},
      {"/a/b/", "a/b"},        {"/..", "index.html"},  {"/a/..", "index.html"},
  };
  for (const auto& [in, want] : names) EXPECT_EQ(NameOf(in), want) << in;
  // The last dot after the last slash counts: "three.module.min.js" gives ".js", while the dot in
  // "a.b/c" belongs to the folder and gives nothing.
  const std::pair<std::string, std::string> exts[] = {
      {"app.js", ".js"},
      {"a.b/c", ""},
      {"i18n/vi.json", ".json"},
      {"x", ""},
      {"lib/three.module.min.js", ".js"},
      {"dir/.hidden", ".hidden"},
  };
  for (const auto& [in, want] : exts) EXPECT_EQ(Extension(in), want) << in;
  // Route's table above has a 200 case for each of the nine extensions. A new type needs this
  // count changed and deserves a case there.
  EXPECT_EQ(ContentTypes.size(), 9u);
}

// Follows one compressible file through both of its variants, gzip and plain, which share a
// content tag but must have different ETags.
TEST(Serve, GzipCopyTagsAndRevalidation) {
  auto tree = AppTree();
  Files files(tree);
  Response w = Get(files, "/app.js", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_EQ(w.Status, 200);
  EXPECT_EQ(w.Header.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(w.Header.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(Gunzip(w.Body), tree->files["app.js"]);
  EXPECT_EQ(w.Header.Get("Content-Length"), std::to_string(w.Body.size()));
  std::string etag = w.Header.Get("ETag");
  // Two quotes, 32 characters of content tag and the three of "-gz", 37 in all.
  ASSERT_EQ(etag.size(), 2u + 32 + 3) << etag;
  EXPECT_TRUE(etag.starts_with("\"") && etag.ends_with("-gz\"")) << etag;

  Response plain = Get(files, "/app.js");
  EXPECT_EQ(plain.Status, 200);
  EXPECT_FALSE(plain.Header.Has("Content-Encoding"));
  // The plain answer needs Vary too, or a cache could hand it to every client whatever encodings
  // they accept, and likewise the gzip one.
  EXPECT_EQ(plain.Header.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.Body, tree->files["app.js"]);
  // The first 33 characters are the opening quote and the 32 of the tag, so adding a quote gives
  // the plain variant's ETag.
  EXPECT_EQ(plain.Header.Get("ETag"), etag.substr(0, 33) + "\"");

  // Revalidation of each variant with its own tag.
  for (auto [tag, enc] :
       std::vector<std::pair<std::string, std::string>>{{etag, "gzip"}, {plain.Header.Get("ETag"), ""}}) {
    // An empty Accept-Encoding accepts no gzip, so the second round asks for the plain variant.
    Response again = Get(files, "/app.js", {{"Accept-Encoding", enc}, {"If-None-Match", tag}});
    EXPECT_EQ(again.Status, 304) << tag;
    EXPECT_TRUE(again.Body.empty());
    // A 304 has no body, so the headers describing one are left out, while the ETag and
    // Cache-Control stay for the stored copy.
    EXPECT_FALSE(again.Header.Has("Content-Length"));
    EXPECT_FALSE(again.Header.Has("Content-Type"));
    EXPECT_FALSE(again.Header.Has("Content-Encoding"));
    EXPECT_EQ(again.Header.Get("ETag"), tag);
    EXPECT_EQ(again.Header.Get("Cache-Control"), "no-cache");
  }
  // Weak comparison, lists and "*" for If-None-Match; the other variant's tag
  // does not match.
  const std::pair<std::string, int> inm[] = {
      {"W/" + etag, 304}, {"\"x\", " + etag, 304}, {"*", 304}, {"\"other\"", 200}, {plain.Header.Get("ETag"), 200}};
  // Weak comparison drops the "W/" and then compares the full tag, so the plain tag without "-gz"
  // gets a 200 from a client that takes gzip.
  for (const auto& [h, want] : inm) {
    EXPECT_EQ(Get(files, "/app.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", h}}).Status, want) << h;
  }
  // If-Match is strong.
  EXPECT_EQ(Get(files, "/app.js", {{"If-Match", "\"nope\""}}).Status, 412);
  EXPECT_EQ(Get(files, "/app.js", {{"If-Match", plain.Header.Get("ETag")}}).Status, 200);
  // The tag is the right one, but strong comparison never matches a weak tag, so the "W/" alone
  // causes the 412.
  EXPECT_EQ(Get(files, "/app.js", {{"If-Match", "W/" + plain.Header.Get("ETag")}}).Status, 412);

  // The file is read, hashed and compressed once; plain answers read again.
  int before = tree->reads;
  Get(files, "/app.js", {{"Accept-Encoding", "gzip"}});
  // The gzip answer comes from the copy kept in memory, without another Open.
  EXPECT_EQ(tree->reads, before);
}

// Each case is a list of header lines read as one list. A named gzip decides over "*", whichever
// comes first, and if gzip is named twice the last mention counts: "gzip;q=0, gzip" is accepted,
// "gzip" followed by "gzip;q=0" is not. Letter case and spaces do not matter, a weight that is no
// number still accepts, and no header at all means plain.
TEST(Serve, AcceptEncodingWeights) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"gzip"}, true},
      {{"gzip;q=0"}, false},
      {{"gzip;q=0, *"}, false},
      {{"*"}, true},
      {{"x-gzip"}, true},
      {{"GZIP"}, true},
      {{"gzip;q=0.5"}, true},
      {{"gzip;q=abc"}, true},
      {{"*;q=0, gzip"}, true},
      {{"gzip;q=0, gzip"}, true},
      {{"br"}, false},
      {{}, false},
      {{"identity", "gzip ; Q = 0.1"}, true},
      {{"gzip", "gzip;q=0"}, false},
      {{"*;q=0"}, false},
      {{"deflate, *;q=0.2"}, true},
      {{"gzip;q=0;q=1"}, true},
  };
  for (const auto& [lines, want] : cases) {
    std::string label;
    // The brackets keep separate header lines apart in a failure message.
    for (const auto& l : lines) label += "[" + l + "]";
    EXPECT_EQ(acceptsGzip(lines), want) << label;
  }
}

TEST(Serve, RangesAndHead) {
  auto tree = AppTree();
  Files files(tree);
  const std::string& js = tree->files["app.js"];
  const std::string size = std::to_string(js.size());

  // With gzip taken, a range still gets the whole gzip copy.
  Response gz = Get(files, "/app.js", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-9"}});
  EXPECT_EQ(gz.Status, 200);
  EXPECT_EQ(Gunzip(gz.Body), js);

  Response one = Get(files, "/app.js", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(one.Status, 206);
  EXPECT_EQ(one.Body, js.substr(0, 10));
  // The last position is inclusive, so 0-9 is ten bytes; the number after the slash is the full
  // size of the file.
  EXPECT_EQ(one.Header.Get("Content-Range"), "bytes 0-9/" + size);
  EXPECT_EQ(one.Header.Get("Content-Length"), "10");

  struct Case {
    std::string range;
    int status;
    std::string body;
  };
  // With 14,580 bytes, "-5" means 14575-14579, and an end or a suffix beyond the file is cut to
  // fit. A range that starts past the end or asks for the last 0 bytes gets 416, while another
  // unit, a reversed range or letters are ignored and give a 200. The last case adds up to 1 + 1 +
  // 14,580 bytes, two more than the file.
  const Case cases[] = {
      {"bytes=10-", 206, js.substr(10)},
      {"bytes=-5", 206, js.substr(js.size() - 5)},
      {"bytes=5-100000000", 206, js.substr(5)},
      {"bytes=-100000000", 206, js},
      {"bytes=100000000-", 416, "invalid range: failed to overlap\n"},
      {"bytes=-0", 416, "invalid range: failed to overlap\n"},
      {"items=0-5", 200, js},
      {"bytes=5-1", 200, js},
      {"bytes=a-b", 200, js},
      // Ranges that add up to more than the file get the whole file.
      {"bytes=0-0,0-0," + std::string(20, '0') + "-", 200, js},
  };
  for (const auto& c : cases) {
    Response w = Get(files, "/app.js", {{"Range", c.range}});
    EXPECT_EQ(w.Status, c.status) << c.range;
    if (!c.body.empty()) {
      EXPECT_EQ(w.Body, c.body) << c.range;
    }
    if (c.status == 416) {
      // The star stands for no range sent; the size tells the client what it could ask for.
      EXPECT_EQ(w.Header.Get("Content-Range"), "bytes */" + size) << c.range;
    }
  }

  Response multi = Get(files, "/app.js", {{"Range", "bytes=0-1, 4-5"}});
  EXPECT_EQ(multi.Status, 206);
  std::string type = multi.Header.Get("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The boundary differs from one response to the next, so it is taken from the header to build
  // the expected body. The prefix was asserted above, so the first "=" is the one before the
  // boundary.
  std::string b = type.substr(type.find('=') + 1);
  std::string want =
      "--" + b + "\r\nContent-Range: bytes 0-1/" + size + "\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\n" +
      js.substr(0, 2) + "\r\n--" + b + "\r\nContent-Range: bytes 4-5/" + size +
      "\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\n" + js.substr(4, 2) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(multi.Body, want);
  // The length counts the part headers and boundaries as well as the four bytes of content.
  EXPECT_EQ(multi.Header.Get("Content-Length"), std::to_string(want.size()));

  // If-Range with the current tag keeps the range; another tag or a date
  // gets the whole file.
  std::string tag = Get(files, "/app.js").Header.Get("ETag");
  // If-Range protects a client that holds part of an older copy from joining bytes of two
  // versions.
  EXPECT_EQ(Get(files, "/app.js", {{"Range", "bytes=0-1"}, {"If-Range", tag}}).Status, 206);
  EXPECT_EQ(Get(files, "/app.js", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}).Status, 200);
  EXPECT_EQ(Get(files, "/app.js", {{"Range", "bytes=0-1"}, {"If-Range", "Wed, 21 Oct 2015 07:28:00 GMT"}}).Status, 200);

  // HEAD: the headers of GET without the body.
  for (auto headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {}, {{"Accept-Encoding", "gzip"}}, {{"Range", "bytes=0-9"}}, {{"Range", "bytes=0-1,4-5"}}}) {
    Response get = Get(files, "/app.js", headers);
    Response head = Get(files, "/app.js", headers, "HEAD");
    EXPECT_EQ(head.Status, get.Status);
    EXPECT_TRUE(head.Body.empty());
    // The status and the empty body are already checked by now; only the header comparison is
    // skipped.
    if (get.Header.Get("Content-Type").starts_with("multipart/")) continue;  // a new boundary each time
    EXPECT_EQ(head.Header.Lines(), get.Header.Lines());
  }
  Response missing = Get(files, "/none.js", {}, "HEAD");
  EXPECT_EQ(missing.Status, 404);
  EXPECT_TRUE(missing.Body.empty());
  // The length of "404 page not found\n", which a GET would have sent.
  EXPECT_EQ(missing.Header.Get("Content-Length"), "19");
}

// Uses Files::file directly to see the stored entry: its content tag, its type and its optional
// gzip copy.
TEST(Serve, SmallFilesAndSameContent) {
  auto tree = std::make_shared<FakeTree>();
  const std::string text = "Orvane UPS: small files are sent plain.\n";
  ASSERT_EQ(text.size(), 40u);
  tree->files["a.txt"] = text;
  tree->files["b/c.js"] = Script();
  tree->files["d.js"] = Script();
  tree->files["e.bin"] = std::string("\x00\x01\x02", 3);
  Files files(tree);
  Response small = Get(files, "/a.txt", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(small.Status, 200);
  // A file without a gzip copy has one variant only, so the answer does not depend on
  // Accept-Encoding.
  EXPECT_FALSE(small.Header.Has("Vary"));
  EXPECT_FALSE(small.Header.Has("Content-Encoding"));
  EXPECT_EQ(small.Body, text);
  EXPECT_FALSE((*files.file("a.txt"))->gz.has_value());

  auto c = files.file("b/c.js");
  auto d = files.file("d.js");
  ASSERT_TRUE(c && d);
  // The tag comes from the content alone, so two names with the same bytes share it.
  EXPECT_EQ((*c)->tag, (*d)->tag);
  EXPECT_EQ((*c)->tag.size(), 32u);
  EXPECT_NE((*c)->tag, (*files.file("a.txt"))->tag);
  // Serve of a name the table lacks sniffs the type.
  EXPECT_EQ((*files.file("e.bin"))->kind, "application/octet-stream");
  EXPECT_EQ((*files.file("a.txt"))->kind, "text/plain; charset=utf-8");
}

TEST(Serve, UnreadableFiles) {
  auto tree = AppTree();
  Files files(tree);
  // Requested once while everything works, so that an entry for styles.css exists before the
  // failures start.
  std::string tag = Get(files, "/styles.css").Header.Get("ETag");
  ASSERT_FALSE(tag.empty());

  tree->fail_open = true;
  Response w = Get(files, "/index.html");
  EXPECT_EQ(w.Status, 500);
  EXPECT_EQ(w.Body, "the file cannot be read\n");
  EXPECT_EQ(w.Header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(w.Header.Has("ETag"));

  // A changed file that cannot be read: 500, and the older entry stays.
  tree->files["styles.css"] = "body{color:red}\n";
  EXPECT_EQ(Get(files, "/styles.css").Status, 500);
  // With the old text back, Stat reports the first size again, 7 bytes, and the same default time,
  // so the earlier tag must return.
  tree->files["styles.css"] = "body{}\n";
  tree->fail_open = false;
  EXPECT_EQ(Get(files, "/styles.css").Header.Get("ETag"), tag);

  // Here the failure comes one step later: Open succeeds and ReadAt fails, and the answer is still
  // a 500.
  tree->fail_read = true;
  tree->files["licenses.txt"] = "changed\n";
  EXPECT_EQ(Get(files, "/licenses.txt").Status, 500);
}

// Leading spaces are skipped before a tag is looked for, and the tag name must end there:
// "<HTMLX>" is only text. Without a known signature a zero byte makes the data binary, and empty
// data counts as text. Strings holding zero bytes are given a length, or they would be cut at the
// first one.
TEST(Sniff, Signatures) {
  const std::pair<std::string, std::string> cases[] = {
      {"  <!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<HTMLX>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
      {std::string("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("\x1F\x8B\x08\0", 4), "application/x-gzip"},
      {"PK\x03\x04zip", "application/zip"},
      {"wOF2....", "font/woff2"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {std::string("bin\0ary", 7), "application/octet-stream"},
      {"", "text/plain; charset=utf-8"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Sniff(in), want) << in;
}

// ---- Trees.

class TempDir {
 public:
  // The random seed and the object's address keep folders of different tests apart; leftovers of
  // an earlier run under the same name are removed first.
  TempDir() {
    path = fs::temp_directory_path() /
           ("webfile-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  // Replaces the whole file and makes missing parent folders. Binary mode keeps line ends as given
  // on Windows, and the temporary stream closes at the end of the statement, so the data is
  // written before the next request.
  void Write(const std::string& name, const std::string& data) {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary | std::ios::trunc) << data;
  }
  fs::path path;
};

TEST(Tree, NamesAndErrors) {
  TempDir dir;
  dir.Write("index.html", "<p>hi</p>");
  dir.Write("i18n/vi.json", "{}");
  auto folder = Folder(dir.path.string());
  struct Case {
    std::string name;
    const base::Error* want;  // nullptr: success
  };
  const Case cases[] = {
      {"index.html", nullptr},
      {"i18n/vi.json", nullptr},
      {".", nullptr},
      {"missing.js", &base::ErrNotExist},
      {"i18n/none.json", &base::ErrNotExist},
      {"index.html/x", &base::ErrNotExist},
      {"../index.html", &ErrInvalidName},
      {"/index.html", &ErrInvalidName},
      {"i18n//vi.json", &ErrInvalidName},
      {"i18n/./vi.json", &ErrInvalidName},
      {"", &ErrInvalidName},
      {"i18n/", &ErrInvalidName},
      {"i18n\\vi.json", &ErrInvalidName},
  };
  // Both trees get the same table, so web must itself contain index.html and i18n/vi.json and none
  // of the missing names.
  for (auto tree : {folder, BuiltIn()}) {
    for (const auto& c : cases) {
      auto info = tree->Stat(c.name);
      if (c.want == nullptr) {
        EXPECT_TRUE(info.has_value()) << c.name;
      } else {
        ASSERT_FALSE(info.has_value()) << c.name;
        // "index.html/x" goes through a file as if it were a folder. POSIX systems have a separate
        // error for that, but callers must see ErrNotExist from either tree.
        EXPECT_TRUE(base::Is(info.error(), *c.want)) << c.name << ": " << info.error().Text();
        EXPECT_TRUE(info.error().Text().starts_with("stat " + c.name + ": ")) << info.error().Text();
      }
    }
    auto dir_open = tree->Open("i18n");
    ASSERT_FALSE(dir_open.has_value());
    EXPECT_TRUE(base::Is(dir_open.error(), ErrIsDir));
    EXPECT_TRUE((*tree->Stat("i18n")).Dir);
    EXPECT_FALSE((*tree->Stat("i18n/vi.json")).Dir);
    auto f = tree->Open("i18n/vi.json");
    ASSERT_TRUE(f.has_value());
    // Reading from beyond the end is an empty success, not an error.
    auto tail = (*f)->ReadAt((*f)->Size() + 5, 10);
    ASSERT_TRUE(tail.has_value());
    EXPECT_TRUE(tail->empty());
  }
  EXPECT_EQ(*folder->ReadFile("index.html"), "<p>hi</p>");
  EXPECT_EQ((*BuiltIn()->Stat("index.html")).Mod, base::Time());
}

// The two texts differ in size, 6 and 16 bytes, so the change shows even if both writes fall
// within one tick of the file clock.
TEST(Tree, FolderChangesGiveNewTags) {
  TempDir dir;
  dir.Write("styles.css", "body{}");
  Files files(Folder(dir.path.string()));
  std::string first = Get(files, "/styles.css").Header.Get("ETag");
  dir.Write("styles.css", "body{color:#123}");
  Response w = Get(files, "/styles.css");
  EXPECT_NE(w.Header.Get("ETag"), first);
  EXPECT_EQ(w.Body, "body{color:#123}");

  Files builtin(BuiltIn());
  std::string tag = Get(builtin, "/index.html").Header.Get("ETag");
  EXPECT_FALSE(tag.empty());
  EXPECT_EQ(Get(builtin, "/index.html").Header.Get("ETag"), tag);
}

// The built-in tree is the web folder as it was at build time, byte for byte.
TEST(Tree, BuiltInMatchesWebFolder) {
  fs::path web = fs::path(ORVANE_SOURCE_DIR) / "web";
  std::vector<std::string> want;
  for (auto it = fs::recursive_directory_iterator(web); it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = it->path().lexically_relative(web);
    bool hidden = false;
    for (const auto& part : rel) hidden = hidden || part.string().starts_with(".");
    if (hidden) {
      // Files below a hidden folder would fail the same check, since their path contains its name;
      // not entering it only saves the walk.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // generic_string uses forward slashes on Windows too, as the names in the trees do.
    if (it->is_regular_file()) want.push_back(rel.generic_string());
  }
  // A directory walk has no fixed order, so the list is sorted; BuiltInNames must come sorted the
  // same way and hold nothing extra.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(BuiltInNames(), want);
  for (const auto& name : want) {
    auto data = base::ReadFile((web / name).string());
    ASSERT_TRUE(data.has_value()) << name;
    auto built = BuiltIn()->ReadFile(name);
    ASSERT_TRUE(built.has_value()) << name;
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both files in full.
    EXPECT_TRUE(*built == *data) << name;
  }
  // Guards against a web folder that is empty or incomplete, where the comparisons above could
  // pass with little to compare.
  for (const char* name : {"index.html", "i18n/vi.json", "i18n/en.json"}) {
    EXPECT_TRUE(std::find(want.begin(), want.end(), name) != want.end()) << name;
  }
}

}  // namespace
}  // namespace orvane::webfile
