/*
 * Turns a raw request target and header fields into the pieces handlers ask for, and builds
 * answers through the abstract ResponseWriter. On the request side, SetTarget splits and decodes
 * the target first; Query then decodes members of the stored RawQuery on demand, and Cookie parses
 * the Cookie fields anew on each call. On the answer side, the helpers fill in the headers before
 * calling WriteHeader, because the status line fixes them, and write a body last. Recorder keeps
 * such an answer in memory.
 */
#include "internal/api/http.h"

#include <cctype>

#include "internal/base/encoding.h"

namespace orvane::api {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// With a signed char, bytes from 0x80 up are negative and fail the first test; with an unsigned
// one they fail the second. Either way only printable ASCII outside the separators passes.
bool TokenChar(char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(c) == std::string_view::npos;
}

// Space, quote, semicolon and backslash are refused, but a comma is accepted.
bool CookieValueByte(char c) { return c > 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

}  // namespace

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return true;
  }
  return false;
}

// The new field goes to the end, so replacing a name also changes its place in the order.
void Headers::Set(std::string_view name, std::string value) {
  Del(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

std::optional<std::string> Unescape(std::string_view s, bool form) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the input: "%41" has size 3 and passes at i = 0, while "%4"
      // has size 2 and is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = base::HexDigit(s[i + 1]), lo = base::HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step passes the percent sign. Decoded bytes are not
      // looked at again, so "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && form) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EscapePath(std::string_view p) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-_.~$&+,/:;=@";
  std::string out;
  // The unsigned type keeps the isalnum argument in its valid range and the shift below within 0
  // to 15. A space (0x20) becomes "%20". The percent sign is not kept, so escaping an already
  // escaped path changes it again: "%20" becomes "%2520".
  for (unsigned char c : p) {
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {

// An absolute-form target split into its authority and the rest (from the
// first "/" or "?", empty when neither follows).
std::optional<std::pair<std::string_view, std::string_view>> SplitAbsolute(std::string_view t) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (t.size() >= scheme.size() && EqualFold(t.substr(0, scheme.size()), scheme)) {
      t.remove_prefix(scheme.size());
      size_t end = t.find_first_of("/?");
      if (end == std::string_view::npos) return std::pair{t, std::string_view()};
      return std::pair{t.substr(0, end), t.substr(end)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TargetHost(std::string_view target) {
  auto parts = SplitAbsolute(target);
  if (!parts) return std::nullopt;
  return std::string(parts->first);
}

bool Request::SetTarget(std::string target) {
  std::string_view t = target;
  // The absolute form names the host as well; only its path counts here.
  if (auto parts = SplitAbsolute(t)) {
    t = parts->second.empty() ? std::string_view("/") : parts->second;
    if (t.front() == '?') return false;
  }
  if (t.empty() || t.front() != '/') return false;
  // The fragment is cut before the query is looked for, so a "?" after "#" does not start a query.
  size_t hash = t.find('#');
  if (hash != std::string_view::npos) t = t.substr(0, hash);
  size_t q = t.find('?');
  std::string_view raw = q == std::string_view::npos ? t : t.substr(0, q);
  // Decoding follows the split, so an escaped "%3F" stays part of the path.
  auto path = Unescape(raw, false);
  if (!path) return false;
  RawQuery = q == std::string_view::npos ? "" : std::string(t.substr(q + 1));
  RawPath = std::string(raw);
  Path = std::move(*path);
  // The move comes last because t and raw are views into target; the members above must be copied
  // out first.
  Target = std::move(target);
  return true;
}

// Names are compared after decoding, with case. A member without "=" yields an empty value, which
// looks the same as a missing one.
std::string Request::Query(std::string_view name) const {
  std::string_view rest = RawQuery;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // A member holding ";" is refused whole, as standard query parsers do.
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    size_t eq = part.find('=');
    auto key = Unescape(part.substr(0, eq), true);
    if (!key || *key != name) continue;
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    // A bad escape skips just this member, so "a=%zz&a=2" gives "2" for a.
    if (!value) continue;
    return *value;
  }
  return "";
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  // Several Cookie fields are searched in order as if they were one list.
  for (const std::string& line : Header.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string_view key = part.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      // Unlike header names, cookie names must match in case.
      if (key.empty() || key != name) continue;
      bool token = true;
      for (char c : key) token = token && TokenChar(c);
      if (!token) continue;
      // One enclosing pair of quotes is dropped before the byte check, which would refuse them.
      // The size test keeps a lone quote from counting as a pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      bool valid = true;
      for (char c : value) valid = valid && CookieValueByte(c);
      if (!valid) continue;
      return std::string(value);
    }
  }
  return std::nullopt;
}

// Zero means no status yet. The first call copies the headers, so changes made through Header()
// afterwards do not show in Sent().
void Recorder::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  sent_ = header_;
}

base::Error Recorder::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  body_.append(data);
  return {};
}

base::Error Recorder::Flush() {
  if (status_ == 0) WriteHeader(200);
  ++flushes_;
  return {};
}

std::string Cookie::String() const {
  std::string s = Name + "=" + Value;
  if (!Path.empty()) s += "; Path=" + Path;
  if (MaxAge > 0) s += "; Max-Age=" + std::to_string(MaxAge);
  if (MaxAge < 0) s += "; Max-Age=0";
  if (HttpOnly) s += "; HttpOnly";
  if (SameSiteStrict) s += "; SameSite=Strict";
  return s;
}

void SetCookie(ResponseWriter& w, const Cookie& c) { w.Header().Add("Set-Cookie", c.String()); }

void PlainError(ResponseWriter& w, std::string_view text, int status) {
  // A length set earlier for another body would not fit the text written here.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w) { PlainError(w, "404 page not found", 404); }

void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status) {
  w.Header().Set("Location", std::string(url));
  bool get = r.Method == "GET";
  // HEAD gets the same default type as GET but no body. A type the handler already set is kept,
  // and other methods get neither.
  if ((get || r.Method == "HEAD") && !w.Header().Has("Content-Type")) {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (!get) return;
  // Location carries the url unchanged, but inside the HTML attribute it must be escaped:
  // "/a?x=1&y=2" is written as "/a?x=1&amp;y=2".
  std::string href;
  for (char c : url) {
    switch (c) {
      case '&':
        href += "&amp;";
        break;
      case '<':
        href += "&lt;";
        break;
      case '>':
        href += "&gt;";
        break;
      case '"':
        href += "&#34;";
        break;
      case '\'':
        href += "&#39;";
        break;
      default:
        href.push_back(c);
    }
  }
  (void)w.Write("<a href=\"" + href + "\">" + std::string(StatusText(status)) + "</a>.\n\n");
}

// An unlisted status gives empty text, which leaves the link in a Redirect body without a label.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

}  // namespace orvane::api
