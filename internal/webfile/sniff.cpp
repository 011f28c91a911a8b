// Content sniffing after the WHATWG MIME Sniffing rules, for the few files
// whose extension the content-type table lacks: the common signatures of
// markup, documents, images, archives and fonts, then text or binary.
#include <array>
#include <cctype>

#include "internal/base/names.h"
#include "internal/webfile/webfile.h"

namespace orvane::webfile {

namespace {

bool WhiteSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// An HTML tag signature: after leading white space, the signature in any
// letter case followed by a space or ">".
bool HtmlSig(std::string_view data, std::string_view sig) {
  size_t i = 0;
  while (i < data.size() && WhiteSpace(static_cast<unsigned char>(data[i]))) ++i;
  // The tag must end right after the signature: "<p>hi</p>" matches "<P", but "<pre>" does not,
  // since an r follows. Data too short to hold the ending byte fails as well, which covers empty
  // input.
  if (data.size() - i < sig.size() + 1) return false;
  if (!base::EqualFold(data.substr(i, sig.size()), sig)) return false;
  char end = data[i + sig.size()];
  return end == ' ' || end == '>';
}

// Tab, line feed, form feed, carriage return and escape are left out because they occur in text,
// and so are bytes from 0x7f up, so UTF-8 passes as text.
bool Binary(unsigned char c) { return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f); }

}  // namespace

// Looks at the first 512 bytes alone, signatures first and then the byte scan. A binary byte after
// that point goes unseen, and empty content comes out as plain text.
std::string Sniff(std::string_view content) {
  std::string_view data = content.substr(0, 512);
  static constexpr std::array<std::string_view, 17> html = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (auto sig : html) {
    if (HtmlSig(data, sig)) return "text/html; charset=utf-8";
  }
  {
    size_t i = 0;
    while (i < data.size() && WhiteSpace(static_cast<unsigned char>(data[i]))) ++i;
    if (data.substr(i).starts_with("<?xml")) return "text/xml; charset=utf-8";
  }
  struct Exact {
    std::string_view prefix;
    const char* type;
  };
  // Signatures with zero bytes carry their length, since a bare literal would be cut at the first
  // zero. The wasm literal is split because the a of asm would otherwise be read as part of the
  // hex escape. The byte order marks must match here, before the scan, which would call UTF-16
  // text with zero bytes binary.
  static const Exact exact[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {std::string_view("\xFE\xFF", 2), "text/plain; charset=utf-16be"},
      {std::string_view("\xFF\xFE", 2), "text/plain; charset=utf-16le"},
      {std::string_view("\xEF\xBB\xBF", 3), "text/plain; charset=utf-8"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string_view("\x89PNG\x0D\x0A\x1A\x0A", 8), "image/png"},
      {std::string_view("\xFF\xD8\xFF", 3), "image/jpeg"},
      {std::string_view("\x1F\x8B\x08", 3), "application/x-gzip"},
      {std::string_view("PK\x03\x04", 4), "application/zip"},
      {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
      {std::string_view("Rar!\x1A\x07\x01\x00", 8), "application/x-rar-compressed"},
      {std::string_view("\x00"
                        "asm",
                        4),
       "application/wasm"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {std::string_view("OggS\x00", 5), "application/ogg"},
      {"ID3", "audio/mpeg"},
  };
  for (const auto& e : exact) {
    if (data.starts_with(e.prefix)) return e.type;
  }
  // Bytes 4 to 7 hold the length and are skipped: 4 + 4 + 6 makes the 14 bytes required.
  if (data.size() >= 14 && data.substr(0, 4) == "RIFF" && data.substr(8, 6) == "WEBPVP") return "image/webp";
  for (unsigned char c : data) {
    if (Binary(c)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace orvane::webfile
