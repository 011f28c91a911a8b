/*
 * Writes the API's JSON answers, reads JSON bodies into typed optionals, and judges by address,
 * Host and Origin where a request comes from. Answers and errors all end in the writeJSON that
 * takes text. readJSON matches the body's members to the caller's fields, lets JSONField::Set
 * convert each, and sends the 400 itself when it refuses. The checks of origin and address keep no
 * state, and an address or Host they cannot parse counts as a no.
 */
#include "internal/api/reply.h"

#include <algorithm>
#include <cctype>

#include "internal/base/ip.h"
#include "internal/base/json_read.h"

namespace orvane::api {

int levelOf(const Request& r) { return r.level_; }

void writeJSON(ResponseWriter& w, int status, std::string_view json) {
  // Headers have to be set before WriteHeader sends them.
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.WriteHeader(status);
  (void)w.Write(json);
  // Each answer ends in a newline; one is added only where the text lacks it.
  if (json.empty() || json.back() != '\n') (void)w.Write("\n");
}

void writeJSON(ResponseWriter& w, int status, base::JsonWriter& doc) { writeJSON(w, status, doc.Text()); }

void fail(ResponseWriter& w, int status, std::string_view code) {
  base::JsonWriter doc;
  doc.Object().Field("error", code).End();
  writeJSON(w, status, doc);
}

void failField(ResponseWriter& w, std::string_view field) {
  base::JsonWriter doc;
  doc.Object().Field("error", "invalid").Field("field", field).End();
  writeJSON(w, 400, doc);
}

// The type of the destination picks the overload and with it the JSON type that is accepted. On a
// mismatch the result is false and the destination keeps its value.
bool JSONField::Set(const nlohmann::json& v) const {
  struct Visit {
    const nlohmann::json& v;
    bool operator()(std::optional<bool>* d) const {
      auto b = base::AsBool(v);
      if (b) *d = *b;
      return b.has_value();
    }
    bool operator()(std::optional<int64_t>* d) const {
      auto n = base::AsInt(v);
      if (n) *d = *n;
      return n.has_value();
    }
    bool operator()(std::optional<double>* d) const {
      auto n = base::AsNumber(v);
      if (n) *d = *n;
      return n.has_value();
    }
    bool operator()(std::optional<std::string>* d) const {
      auto s = base::AsString(v);
      if (s) *d = *s;
      return s.has_value();
    }
    bool operator()(std::optional<std::vector<std::string>>* d) const {
      if (!v.is_array()) return false;
      // Filled on the side, so a bad element halfway leaves the destination as it was. A null
      // element becomes an empty string: ["a", null] gives "a" and "".
      std::vector<std::string> out;
      for (const auto& e : v) {
        if (e.is_null()) {
          out.emplace_back();
          continue;
        }
        auto s = base::AsString(e);
        if (!s) return false;
        out.push_back(*s);
      }
      *d = std::move(out);
      return true;
    }
    bool operator()(std::optional<nlohmann::json>* d) const {
      *d = v;
      return true;
    }
  };
  return std::visit(Visit{v}, dest_);
}

// False means that the 400 is already written and the caller must only return. A blank body or a
// bare null is accepted and leaves all fields unset, so required members are for the caller to
// check.
bool readJSON(ResponseWriter& w, const Request& r, std::initializer_list<JSONField> fields) {
  auto refuse = [&] {
    fail(w, 400, "bad_json");
    return false;
  };
  // One value, which must end within the limit, and only white space after
  // it: a second value or trailing text is not the body it claims to be. A
  // body the server cut short has bytes nobody has seen, so it is refused.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // The value must end within the first kBodyLimit bytes; past them only white space may follow.
  std::string_view body = r.Body, head = body.substr(0, kBodyLimit), rest = body.substr(head.size());
  if (r.BodyTooLarge || !std::all_of(rest.begin(), rest.end(), space)) return refuse();
  // A blank body is accepted only while it stays within the limit.
  if (std::all_of(head.begin(), head.end(), space)) return rest.empty() ? true : refuse();
  auto v = base::ParseValue(head);
  if (!v) return refuse();
  if (v->is_null()) return true;
  if (!v->is_object()) return refuse();
  std::vector<std::string_view> names;
  for (const auto& f : fields) names.push_back(f.name());
  // Members::Read takes an initializer list; match names by hand the same
  // way: exact first, else ignoring case, null as absent, unknown refused.
  std::vector<const nlohmann::json*> values(names.size(), nullptr);
  // Marks the values that came from an exact name, for the choice between two spellings below.
  std::vector<bool> exact(names.size(), false);
  for (auto it = v->begin(); it != v->end(); ++it) {
    const std::string& key = it.key();
    size_t match = names.size();
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) {
        match = i;
        break;
      }
    }
    bool isExact = match < names.size();
    if (!isExact) {
      for (size_t i = 0; i < names.size(); ++i) {
        if (EqualFold(names[i], key)) {
          match = i;
          break;
        }
      }
    }
    if (match == names.size()) return refuse();
    // Comes after the check for unknown names, so an unknown member is refused even when it is
    // null.
    if (it.value().is_null()) continue;
    // An exact name beats one that differs in case, whichever comes first: for the field "id",
    // {"ID":"a","id":"b"} gives "b". Of two inexact ones the later visited wins.
    if (values[match] != nullptr && exact[match] && !isExact) continue;
    values[match] = &it.value();
    exact[match] = isExact;
  }
  size_t i = 0;
  for (const auto& f : fields) {
    // Fields are set in turn, so those before a bad one are already filled when this refuses;
    // after false they must not be used.
    if (values[i] != nullptr && !f.Set(*values[i])) return refuse();
    ++i;
  }
  return true;
}

// Gives the bare host in lower case: "[::1]:8765" becomes "::1". Without a port the split fails
// and the whole text is taken.
std::string hostPart(std::string_view host) {
  std::string h;
  if (auto hp = SplitHostPort(host)) {
    h = hp->first;
  } else {
    h = std::string(host);
  }
  size_t b = 0, e = h.size();
  while (b < e && (h[b] == '[' || h[b] == ']')) ++b;
  while (e > b && (h[e - 1] == '[' || h[e - 1] == ']')) --e;
  return base::Lower(std::string_view(h).substr(b, e - b));
}

bool validHost(std::string_view host) {
  std::string_view name = host, port;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view inner = host.substr(1, close - 1);
    if (inner.find(':') == std::string_view::npos || !base::ParseIP(inner)) return false;
    name = host.substr(0, close + 1);
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon splits, so an IPv6 address without brackets, such as "::1", leaves an empty
    // name and is refused.
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty()) return false;
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
    }
  }
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow; "65536" gets this
  // far and fails the last comparison. No port at all counts as 0 and passes.
  if (port.size() > 5) return false;
  unsigned n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n <= 65535;
}

// The address must carry a port; one without it is not taken as loopback.
bool isLoopback(std::string_view remote) {
  auto hp = SplitHostPort(remote);
  if (!hp) return false;
  auto ip = base::ParseIP(hp->first);
  return ip && ip->IsLoopback();
}

// Names are not resolved: apart from "localhost" only a literal loopback address counts.
bool loopbackHost(std::string_view host) {
  std::string h = hostPart(host);
  if (h == "localhost") return true;
  auto ip = base::ParseIP(h);
  return ip && ip->IsLoopback();
}

// True when the sender's address is one of this machine's own. A failed listing of the interfaces
// gives false.
bool fromHere(std::string_view remote, const base::Result<std::vector<NetInterface>>& interfaces) {
  auto hp = SplitHostPort(remote);
  if (!hp) return false;
  auto ip = base::ParseIP(hp->first);
  if (!ip || !interfaces) return false;
  for (const auto& nif : *interfaces) {
    for (const auto& a : nif.Addrs) {
      if (a.bytes == ip->bytes) return true;
    }
  }
  return false;
}

bool lanHost(std::string_view name) {
  if (name == "durararav.local") return true;
  // Ten characters of prefix, one digit and six of ".local" make 17, so the suffix -2 fits but -1
  // and -10 do not. The comparison is case-sensitive, so the name must come in lower case.
  return name.size() == 17 && name.substr(0, 10) == "durararav-" && name[10] >= '2' && name[10] <= '9' &&
         name.substr(11) == ".local";
}

namespace {

// The host (with its port) of an Origin value as a URL parser reads it;
// nothing when the value is not a URL.
std::optional<std::string> OriginHost(std::string_view origin) {
  for (char c : origin) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  for (size_t i = 0; i < origin.size(); ++i) {
    if (origin[i] == '%') {
      // Each percent sign needs two hex digits after it; "%4" at the end or "%zz" makes the value
      // no URL.
      if (i + 2 >= origin.size() || !std::isxdigit(static_cast<unsigned char>(origin[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(origin[i + 2]))) {
        return std::nullopt;
      }
    }
  }
  std::string_view rest = origin;
  size_t colon = rest.find(':');
  bool scheme = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]));
  for (size_t i = 0; scheme && i < colon; ++i) {
    char c = rest[i];
    scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (scheme) {
    rest.remove_prefix(colon + 1);
  } else if (colon == 0) {
    return std::nullopt;  // "missing protocol scheme"
  }
  // Without "//" there is no host, which is an empty string and not a failure. The Origin "null"
  // ends here.
  if (rest.substr(0, 2) != "//") return std::string();
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    port = after.empty() ? after : after.substr(1);
  } else {
    size_t c = authority.rfind(':');
    if (c != std::string_view::npos) port = authority.substr(c + 1);
  }
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(authority);
}

}  // namespace

// Both headers must agree when present. A missing Origin passes, since clients that are not
// browsers need not send one.
bool sameOrigin(const Request& r, bool unsafe) {
  if (r.Header.Has("Sec-Fetch-Site")) {
    std::string site = r.Header.Get("Sec-Fetch-Site");
    // Browsers send "none" for what the user started directly, such as a typed address; that is
    // enough to read but not for an unsafe request.
    bool ok = site.empty() || site == "same-origin" || (site == "none" && !unsafe);
    if (!ok) return false;
  }
  std::string origin = r.Header.Get("Origin");
  if (origin.empty()) return true;
  auto host = OriginHost(origin);
  if (!host) return false;
  // The port is part of the comparison, so another port on the same host is another origin.
  return EqualFold(*host, r.Host);
}

}  // namespace orvane::api
