/*
 * Converts strictly between UTF-8 and UTF-16, and prepares long absolute paths for the Windows
 * file calls. One invalid sequence fails the whole text, so no partial result gets out.
 * PathToUtf16 converts first, measures the result in UTF-16 units, then splits off a drive or
 * share root and has Clean resolve the rest before the prefix goes on.
 */
#include "internal/base/utf16.h"

#include <vector>

#include "internal/base/utf8.h"

namespace orvane::base {

namespace {

Error InvalidUtf8() { return Error::New("text is not valid UTF-8"); }
Error InvalidUtf16() { return Error::New("text is not valid UTF-16"); }

bool Sep(char16_t c) { return c == u'\\' || c == u'/'; }

// The parts of the path after its root (root_len units), cleaned.
std::u16string Clean(const std::u16string& p, size_t root_len) {
  std::vector<std::u16string> parts;
  size_t i = root_len;
  while (i < p.size()) {
    size_t j = i;
    while (j < p.size() && !Sep(p[j])) ++j;
    std::u16string part = p.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();  // the root's parent is the root
    } else if (!part.empty() && part != u".") {
      parts.push_back(std::move(part));
    }
    // Steps over one separator; a doubled one yields an empty part, which is dropped above.
    i = j + 1;
  }
  std::u16string out = p.substr(0, root_len);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += u'\\';
    out += parts[k];
  }
  // A trailing separator names the same folder; keep it so "C:\" stays a root.
  if (parts.empty() || (!p.empty() && Sep(p.back()))) {
    if (out.empty() || out.back() != u'\\') out += u'\\';
  }
  return out;
}

}  // namespace

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
    // DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

Result<std::u16string> ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input, as no UTF-8 sequence yields more units than it has bytes.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    if (!r.valid) return Fail(InvalidUtf8());
    AppendUtf16(out, r.cp);
    i += r.size;
  }
  return out;
}

Result<std::string> FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return Fail(InvalidUtf16());
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The extra step of i skips the
      // low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return Fail(InvalidUtf16());
    }
    AppendRune(out, cp);
  }
  return out;
}

Result<std::u16string> PathToUtf16(std::string_view path) {
  Result<std::u16string> w = ToUtf16(path);
  // A failed conversion is returned here too, so the code below can rely on a value.
  if (!w || w->size() < kLongPathFrom) return w;
  const std::u16string& p = *w;
  if (p.starts_with(u"\\\\?\\") || p.starts_with(u"\\\\.\\")) return w;
  const bool drive = p.size() >= 3 && p[1] == u':' && Sep(p[2]) &&
                     ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
  if (drive) {
    std::u16string root = p.substr(0, 2) + u'\\';
    return u"\\\\?\\" + Clean(root + p.substr(3), 3);
  }
  if (p.size() > 2 && Sep(p[0]) && Sep(p[1]) && !Sep(p[2])) {
    // \\server\share: both names belong to the root, ".." never climbs past it.
    size_t server_end = 2;
    while (server_end < p.size() && !Sep(p[server_end])) ++server_end;
    size_t share_end = server_end + 1;
    while (share_end < p.size() && !Sep(p[share_end])) ++share_end;
    if (server_end >= p.size() || share_end == server_end + 1) return w;  // no share: not a path to prefix
    std::u16string root = u"\\\\" + p.substr(2, server_end - 2) + u'\\' +
                          p.substr(server_end + 1, share_end - server_end - 1) + u'\\';
    // A path that ends at the share name has no rest, and Clean then returns the root alone.
    std::u16string rest = share_end < p.size() ? p.substr(share_end + 1) : std::u16string();
    std::u16string clean = Clean(root + rest, root.size());
    // Length aside, \\srv\pub\a\..\b is cleaned to \\srv\pub\b; dropping its two leading
    // backslashes gives \\?\UNC\srv\pub\b.
    return u"\\\\?\\UNC\\" + clean.substr(2);
  }
  return w;
}

}  // namespace orvane::base
