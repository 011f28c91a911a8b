// Conditional requests, byte ranges and HEAD over a body of known size that
// has an entity tag and no modification time.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/webfile/webfile.h"

namespace orvane::webfile {

namespace {

// None is kept apart from False because a missing If-Match lets the request through, while one
// that names no matching tag stops it.
enum class Cond { None, True, False };

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One entity tag at the start of s (W/"x" or "x"), and what follows it;
// an empty tag when s does not start with one.
std::pair<std::string_view, std::string_view> ScanETag(std::string_view s) {
  s = TrimOWS(s);
  size_t start = s.starts_with("W/") ? 2 : 0;
  // The subtraction cannot wrap, since start is 2 only when s holds at least those two characters.
  // A tag needs both quotes, so fewer than two characters left cannot be one.
  if (s.size() - start < 2 || s[start] != '"') return {{}, {}};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The returned tag keeps its quotes and any W/ prefix, which StrongMatch relies on to tell
    // weak tags apart.
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) break;
  }
  return {{}, {}};
}

// A weak tag fails even against itself, because its first character is W and not a quote.
bool StrongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }

bool WeakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// Whether the list header (If-Match, If-None-Match) names the tag; None
// when the header is absent.
Cond ListNames(std::string_view list, std::string_view tag, bool strong) {
  if (list.empty()) return Cond::None;
  std::string_view buf = list;
  while (true) {
    buf = TrimOWS(buf);
    if (buf.empty()) break;
    if (buf[0] == ',') {
      buf.remove_prefix(1);
      continue;
    }
    // A star matches without a look at the tag, so it holds even when the response has none.
    if (buf[0] == '*') return Cond::True;
    auto [etag, rest] = ScanETag(buf);
    // A malformed entry ends the scan; tags before it have already been compared, those after it
    // are not read.
    if (etag.empty()) break;
    if (strong ? StrongMatch(etag, tag) : WeakMatch(etag, tag)) return Cond::True;
    buf = rest;
  }
  return Cond::False;
}

struct Range {
  int64_t start = 0;
  int64_t length = 0;
  // The last position is inclusive, so length must be at least 1: start 500 and length 500 of 1000
  // give "bytes 500-999/1000".
  std::string ContentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

enum class RangeResult { Whole, Ranges, Unsatisfiable };

bool Digits(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // Tests whether v * 10 + d would overflow before computing it. Once v is INT64_MAX it stays
    // there, while the remaining characters are still checked to be digits.
    if (v > (INT64_MAX - d) / 10) {
      v = INT64_MAX;  // beyond any size: the same meaning as the exact value
    } else {
      v = v * 10 + d;
    }
  }
  out = v;
  return true;
}

// A Range header against a body of size. A header in another unit or that
// does not parse is ignored (the whole body), as HTTP allows.
RangeResult ParseRange(std::string_view header, int64_t size, std::vector<Range>& out) {
  if (header.empty()) return RangeResult::Whole;
  if (!header.starts_with("bytes=")) return RangeResult::Whole;
  bool no_overlap = false;
  std::string_view rest = header.substr(6);
  while (true) {
    size_t comma = rest.find(',');
    // Without a comma the position is npos, and substr then takes all that is left.
    std::string_view elem = TrimOWS(rest.substr(0, comma));
    if (!elem.empty()) {
      size_t dash = elem.find('-');
      if (dash == std::string_view::npos) return RangeResult::Whole;
      std::string_view first = TrimOWS(elem.substr(0, dash));
      std::string_view last = TrimOWS(elem.substr(dash + 1));
      Range r;
      if (first.empty()) {
        int64_t n;
        if (!Digits(last, n)) return RangeResult::Whole;
        if (n == 0 || size == 0) {
          no_overlap = true;
        } else {
          // A suffix range counts from the end: "-300" of 1000 bytes starts at 700, and "-2000" is
          // cut to the whole body.
          if (n > size) n = size;
          r.start = size - n;
          r.length = n;
          out.push_back(r);
        }
      } else {
        int64_t i;
        if (!Digits(first, i)) return RangeResult::Whole;
        int64_t j = INT64_MAX;
        if (!last.empty()) {
          // One element that runs backwards, such as "5-2", makes the whole header ignored, not
          // just that element.
          if (!Digits(last, j) || j < i) return RangeResult::Whole;
        }
        if (i >= size) {
          no_overlap = true;
        } else {
          // An end past the body is cut to the last byte: "900-5000" of 1000 bytes becomes start
          // 900, length 100.
          if (j >= size) j = size - 1;
          r.start = i;
          r.length = j - i + 1;
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // Elements outside the body are dropped as long as another one fits. Unsatisfiable needs at
  // least one such element and none that fits; a header of commas alone counts as Whole.
  if (out.empty()) return no_overlap ? RangeResult::Unsatisfiable : RangeResult::Whole;
  // Ranges asking for more than the whole (overlaps) get the whole instead.
  int64_t sum = 0;
  // With 1000 bytes, "0-599,400-999" adds up to 1200 and gets the whole body. Stopping at the
  // first excess also keeps the sum from growing without limit.
  for (const auto& r : out) {
    sum += r.length;
    if (sum > size) {
      out.clear();
      return RangeResult::Whole;
    }
  }
  return RangeResult::Ranges;
}

}  // namespace

// The caller must have set ETag, and Content-Type for multipart answers, before the call.
// Preconditions are settled first, then the range, and only then is anything read. The body is
// gathered in a local string and moved into w at the end, so a failed read leaves no partial
// content there.
void ServeContent(Response& w, const Request& r, int64_t size,
                  const std::function<base::Result<std::string>(int64_t off, int64_t n)>& read) {
  const std::string tag = w.Header.Get("ETag");
  const bool get_or_head = r.Method == "GET" || r.Method == "HEAD";

  if (ListNames(r.Header.Get("If-Match"), tag, true) == Cond::False) {
    w.Status = 412;
    w.Header.Set("Content-Length", "0");
    w.Body.clear();
    return;
  }
  if (ListNames(r.Header.Get("If-None-Match"), tag, false) == Cond::True) {
    if (get_or_head) {
      w.Status = 304;
      // A 304 carries no body, so the headers that describe one are removed; the ETag stays for
      // the client's cached copy.
      for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding"}) w.Header.Del(name);
    } else {
      w.Status = 412;
      w.Header.Set("Content-Length", "0");
    }
    w.Body.clear();
    return;
  }

  std::string range = r.Header.Get("Range");
  if (!range.empty() && get_or_head) {
    std::string if_range = r.Header.Get("If-Range");
    if (!if_range.empty()) {
      // If the tag differs, the client holds part of another version; clearing the range sends it
      // the whole body instead of a piece that would not fit.
      auto [etag, _] = ScanETag(if_range);
      // A date never matches: the body has no modification time.
      if (etag.empty() || !StrongMatch(etag, tag)) range.clear();
    }
  }

  std::vector<Range> ranges;
  switch (ParseRange(range, size, ranges)) {
    case RangeResult::Unsatisfiable:
      Fail(w, r, 416, "invalid range: failed to overlap");
      w.Header.Set("Content-Range", "bytes */" + std::to_string(size));
      return;
    case RangeResult::Whole:
      ranges.clear();
      break;
    case RangeResult::Ranges:
      break;
  }

  const bool head = r.Method == "HEAD";
  std::string body;
  int status = 200;
  auto take = [&](int64_t off, int64_t n) -> bool {
    auto part = read(off, n);
    // A short read counts as a failure too, since Content-Length and the part headers promise
    // exactly n bytes.
    if (!part || static_cast<int64_t>(part->size()) != n) return false;
    body += *part;
    return true;
  };
  if (ranges.size() == 1) {
    status = 206;
    w.Header.Set("Content-Range", ranges[0].ContentRange(size));
    if (!head && !take(ranges[0].start, ranges[0].length)) {
      Fail(w, r, 500, "the file cannot be read");
      return;
    }
    w.Header.Set("Content-Length", std::to_string(ranges[0].length));
  } else if (ranges.size() > 1) {
    status = 206;
    auto random = base::RandomBytes(30);
    std::string boundary = random ? base::EncodeHex(*random) : std::string(60, '0');
    // Must be read before Content-Type is replaced by the multipart type below, because each part
    // repeats the original type.
    std::string type = w.Header.Get("Content-Type");
    int64_t length = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      // From the second part on, the boundary starts with a line break that ends the data of the
      // part before it.
      std::string head_part = (i == 0 ? "--" : "\r\n--") + boundary +
                              "\r\nContent-Range: " + ranges[i].ContentRange(size) + "\r\nContent-Type: " + type +
                              "\r\n\r\n";
      // Counted from the part headers and range lengths, not from body, so HEAD gets its
      // Content-Length without a read. The boundary is 60 characters in either case, so its
      // content does not affect the total.
      length += static_cast<int64_t>(head_part.size()) + ranges[i].length;
      if (!head) {
        body += head_part;
        if (!take(ranges[i].start, ranges[i].length)) {
          Fail(w, r, 500, "the file cannot be read");
          return;
        }
      }
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    length += static_cast<int64_t>(tail.size());
    if (!head) body += tail;
    w.Header.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    w.Header.Set("Content-Length", std::to_string(length));
  } else {
    // An empty body is answered without calling read.
    if (!head && size > 0 && !take(0, size)) {
      Fail(w, r, 500, "the file cannot be read");
      return;
    }
    w.Header.Set("Content-Length", std::to_string(size));
  }
  w.Header.Set("Accept-Ranges", "bytes");
  w.Status = status;
  w.Body = std::move(body);
}

}  // namespace orvane::webfile
