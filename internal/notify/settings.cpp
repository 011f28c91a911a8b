/*
 * Holds the rules for notification settings: what counts as a usable address, host or token, how
 * settings are read from and written to JSON, and how they are brought into a usable state.
 * Reading checks types but not meaning, so values that make no sense get through ReadJson and are
 * dropped or replaced by Sanitized. Settings should therefore pass through Sanitized after reading
 * and before use. Both work on a separate copy, so a failed read leaves the current settings as
 * they were.
 */
#include "internal/notify/settings.h"

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/ip.h"
#include "internal/base/json_read.h"
#include "internal/notify/bounds.h"
#include "internal/notify/utf8.h"

namespace orvane::notify {

namespace {

// atext of RFC 5322 as the address check reads it: printable ASCII but the
// specials, and any non-ASCII character.
bool IsAtext(char32_t r) {
  switch (r) {
    case '(':
    case ')':
    case '[':
    case ']':
    case ';':
    case '@':
    case '\\':
    case ',':
    case '<':
    case '>':
    case '"':
    case ':':
    // DotAtom deals with dots before it asks here, so a dot is never part of a run.
    case '.':
      return false;
    default:
      return (r >= '!' && r <= '~') || r >= 0x80;
  }
}

// A dot-atom: atext runs joined by single dots.
bool DotAtom(std::string_view s) {
  // With dots at both ends ruled out, the loop has only doubled dots left to look for.
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s, i);
    // Broken UTF-8 is refused, not skipped, so an accepted address is well-formed text.
    if (!r.valid) return false;
    if (r.cp == '.') {
      if (i + 1 < s.size() && s[i + 1] == '.') return false;
    } else if (!IsAtext(r.cp)) {
      return false;
    }
    i += r.size;
  }
  return true;
}

// True for an empty string, so a caller that needs a digit must check for emptiness itself.
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

using base::Member;

// Reads the member into out when present and not null.
base::Error Read(const nlohmann::json& obj, std::string_view name, std::string& out) {
  const auto* v = Member(obj, name);
  // Leaves out as it is, which is how a partial document keeps the values it does not mention.
  if (!v || v->is_null()) return {};
  auto s = base::AsString(*v);
  if (!s) return base::Errorf("%s: %v", name, s.error());
  out = *s;
  return {};
}
base::Error Read(const nlohmann::json& obj, std::string_view name, bool& out) {
  const auto* v = Member(obj, name);
  if (!v || v->is_null()) return {};
  auto b = base::AsBool(*v);
  if (!b) return base::Errorf("%s: %v", name, b.error());
  out = *b;
  return {};
}
// The range is not checked here; Sanitized deals with the numbers that have one.
base::Error Read(const nlohmann::json& obj, std::string_view name, int64_t& out) {
  const auto* v = Member(obj, name);
  if (!v || v->is_null()) return {};
  auto i = base::AsInt(*v);
  if (!i) return base::Errorf("%s: %v", name, i.error());
  out = *i;
  return {};
}

base::Error NotObject(std::string_view name) { return base::Errorf("%s: json: not an object", name); }

base::Error ReadBot(const nlohmann::json& obj, std::string_view name, BotSettings& out) {
  const auto* v = Member(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return NotObject(name);
  // Works on a copy that replaces out at the end, so an error halfway through the list changes
  // nothing.
  BotSettings b = out;
  // The inner error already names its field, so the text becomes a path such as "zalo.enabled:
  // ...".
  if (auto e = Read(*v, "enabled", b.Enabled)) return base::Errorf("%s.%v", name, e);
  if (const auto* list = Member(*v, "recipients"); list && !list->is_null()) {
    if (!list->is_array()) return base::Errorf("%s.recipients: json: not an array", name);
    // A list that is present replaces the old one whole, and an empty one clears it; a missing or
    // null list keeps it.
    b.Recipients.clear();
    for (const auto& item : *list) {
      Recipient r;
      // A null entry is kept as an empty recipient. SanitizedBot drops it later, because it has no
      // ID.
      if (!item.is_null()) {
        if (!item.is_object()) return base::Errorf("%s.recipients: json: not an object", name);
        if (auto e = Read(item, "id", r.ID)) return base::Errorf("%s.recipients.%v", name, e);
        if (auto e = Read(item, "name", r.Name)) return base::Errorf("%s.recipients.%v", name, e);
      }
      b.Recipients.push_back(std::move(r));
    }
  }
  out = std::move(b);
  return {};
}

void WriteBot(base::JsonWriter& w, const BotSettings& b) {
  w.Object().Field("enabled", b.Enabled);
  WriteRecipients(w, b.Recipients);
  w.End();
}

BotSettings SanitizedBot(const BotSettings& in) {
  BotSettings out;
  for (const auto& r : in.Recipients) {
    // Counts the recipients kept so far, so blanks and duplicates do not use up the limit.
    if (out.Recipients.size() >= bounds::kMaxRecipients) break;
    Recipient c{Clean(r.ID, 128), Clean(r.Name, 80)};
    if (c.ID.empty()) continue;
    bool seen = false;
    // Compares cleaned IDs, so " 42" and "42" are the same recipient; the first one wins and keeps
    // its name.
    for (const auto& k : out.Recipients) seen = seen || k.ID == c.ID;
    if (!seen) out.Recipients.push_back(std::move(c));
  }
  // A channel with nobody to write to is switched off, even if it was enabled.
  out.Enabled = in.Enabled && !out.Recipients.empty();
  return out;
}

}  // namespace

// Notes where the first character that is not a space starts (b) and where the last one ends (e),
// in bytes: "  a b " gives b = 2 and e = 5, so "a b". Inner spaces stay, and invalid bytes count
// as content.
std::string TrimSpace(std::string_view s) {
  size_t b = std::string_view::npos, e = 0;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s, i);
    if (!r.valid || !IsUnicodeSpace(r.cp)) {
      if (b == std::string_view::npos) b = i;
      e = i + r.size;
    }
    i += r.size;
  }
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, e - b));
}

// The limit counts characters kept, not bytes, so a multi-byte letter is never cut in half.
std::string Clean(std::string_view text, size_t max) {
  std::string t = TrimSpace(text);
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < t.size() && n < max;) {
    base::Rune r = base::DecodeRune(t, i);
    // Moves on before the skip below; otherwise a control character would hold the loop in place.
    i += r.size;
    if (r.cp < 32 || r.cp == 127) continue;
    base::AppendRune(out, r.cp);
    ++n;
  }
  return out;
}

// The split is at the first "@"; a second one lands in the domain part, where IsAtext refuses it.
// The length limit is in bytes.
bool ValidAddress(std::string_view text) {
  if (text.empty() || text.size() > 254) return false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '<' || c == '>' || c == '"' || c == ' ') return false;
  }
  size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  return DotAtom(text.substr(0, at)) && DotAtom(text.substr(at + 1));
}

bool ValidHost(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  // Tried before the name rule, whose characters include no colon.
  if (base::ParseIP(text)) return true;
  if (text.front() == '-' || text.front() == '.') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Besides spaces and non-ASCII bytes, this refuses the characters that divide or escape a URL.
bool ValidToken(std::string_view text) {
  if (text.size() < 8 || text.size() > 256) return false;
  for (char c : text) {
    if (c < '!' || c > '~') return false;
    if (c == '/' || c == '?' || c == '#' || c == '%' || c == '\\') return false;
  }
  return true;
}

bool ValidTelegramToken(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view bot = text.substr(0, colon);
  // The emptiness check is needed because AllDigits accepts an empty string.
  if (bot.empty() || bot.size() > 20 || !AllDigits(bot)) return false;
  if (colon + 1 == text.size()) return false;
  // Applies to the whole text, colon included, so "1:abc" fails on the minimum of 8 while
  // "123:abcde" passes.
  return ValidToken(text);
}

Settings Default() { return Settings{}; }

// These names must match the ones SecretsFrom looks up. An unknown channel gives an empty name.
std::string TokenKey(std::string_view channel) {
  if (channel == "zalo") return "zaloToken";
  if (channel == "telegram") return "telegramToken";
  return "";
}

// A secret that is not in the map becomes an empty string, not an error.
Secrets SecretsFrom(const std::map<std::string, std::string>& secrets) {
  auto get = [&](const std::string& k) {
    auto it = secrets.find(k);
    return it == secrets.end() ? std::string() : it->second;
  };
  return Secrets{get("zaloToken"), get("telegramToken"), get("mailPassword")};
}

// Points into this object, so the result lasts no longer than the settings do. Email is not a bot
// channel and gives nullptr, which callers must expect.
BotSettings* Settings::Bot(std::string_view channel) {
  if (channel == "zalo") return &Zalo;
  if (channel == "telegram") return &Telegram;
  return nullptr;
}

// Casting const away is harmless because the other overload just takes an address, and the result
// is const again.
const BotSettings* Settings::Bot(std::string_view channel) const { return const_cast<Settings*>(this)->Bot(channel); }

// Writes into an object the caller has open. An empty list writes no key at all, and a name is
// written just when there is one.
void WriteRecipients(base::JsonWriter& w, const std::vector<Recipient>& recipients) {
  if (recipients.empty()) return;
  w.Key("recipients").Array();
  for (const auto& r : recipients) {
    w.Object().Field("id", r.ID);
    if (!r.Name.empty()) w.Field("name", r.Name);
    w.End();
  }
  w.End();
}

// Returns a cleaned copy and leaves this object alone.
Settings Settings::Sanitized() const {
  Settings s;
  // Anything but exactly "en" becomes Vietnamese, an empty value included.
  s.Language = Language == "en" ? "en" : "vi";
  s.Reports = Reports;
  s.Reports.Hour = bounds::kReportHour.Kept(Reports.Hour, ReportSettings{}.Hour);
  s.Zalo = SanitizedBot(Zalo);
  s.Telegram = SanitizedBot(Telegram);

  EmailSettings& m = s.Email;
  m.Host = TrimSpace(Email.Host);
  m.User = TrimSpace(Email.User);
  m.From = TrimSpace(Email.From);
  m.Port = bounds::kMailPort.Kept(Email.Port, EmailSettings{}.Port);
  // A login that is itself an address stands in for a missing sender. This must come before
  // Enabled is worked out, which needs a valid sender.
  if (m.From.empty() && ValidAddress(m.User)) m.From = m.User;
  std::vector<std::string> lowered;
  for (const auto& raw : Email.To) {
    if (m.To.size() >= bounds::kMaxAddresses) break;
    std::string a = TrimSpace(raw);
    if (!ValidAddress(a)) continue;
    std::string low = UnicodeLower(a);
    bool seen = false;
    for (const auto& l : lowered) seen = seen || l == low;
    if (seen) continue;
    lowered.push_back(std::move(low));
    m.To.push_back(std::move(a));
  }
  // Judged on the cleaned values, so a host with spaces around it still counts, while a list of
  // nothing but bad addresses switches mail off.
  m.Enabled = Email.Enabled && ValidHost(m.Host) && ValidAddress(m.From) && !m.To.empty();
  return s;
}

void Settings::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("language", Language);
  w.Key("zalo");
  WriteBot(w, Zalo);
  w.Key("telegram");
  WriteBot(w, Telegram);
  w.Key("email").Object();
  w.Field("enabled", Email.Enabled).Field("host", Email.Host).Key("port").Int(Email.Port);
  w.Field("user", Email.User).Field("from", Email.From);
  if (!Email.To.empty()) {
    w.Key("to").Array();
    for (const auto& a : Email.To) w.String(a);
    w.End();
  }
  w.End();
  w.Key("reports").Object().Field("daily", Reports.Daily).Field("monthly", Reports.Monthly);
  w.Key("hour").Int(Reports.Hour).End();
  w.End();
}

// Lays the document over the current values: members that are missing or null keep what is there,
// unknown ones are ignored, and null as a whole changes nothing.
base::Error Settings::ReadJson(const nlohmann::json& v) {
  if (v.is_null()) return {};
  if (!v.is_object()) return base::Error::New("json: not an object");
  Settings s = *this;
  if (auto e = Read(v, "language", s.Language)) return e;
  if (auto e = ReadBot(v, "zalo", s.Zalo)) return e;
  if (auto e = ReadBot(v, "telegram", s.Telegram)) return e;
  if (const auto* m = Member(v, "email"); m && !m->is_null()) {
    if (!m->is_object()) return NotObject("email");
    EmailSettings& em = s.Email;
    // All five reads run, in this order, before the first error is looked at. Values already read
    // by then sit in the copy s, which is thrown away on an error.
    for (auto e : {Read(*m, "enabled", em.Enabled), Read(*m, "host", em.Host), Read(*m, "port", em.Port),
                   Read(*m, "user", em.User), Read(*m, "from", em.From)}) {
      if (e) return base::Errorf("email.%v", e);
    }
    if (const auto* to = Member(*m, "to"); to && !to->is_null()) {
      if (!to->is_array()) return base::Error::New("email.to: json: not an array");
      em.To.clear();
      for (const auto& a : *to) {
        if (a.is_null()) {
          // A null address becomes an empty one, which Sanitized drops as invalid.
          em.To.emplace_back();
          continue;
        }
        auto str = base::AsString(a);
        if (!str) return base::Errorf("email.to: %v", str.error());
        em.To.push_back(*str);
      }
    }
  }
  if (const auto* r = Member(v, "reports"); r && !r->is_null()) {
    if (!r->is_object()) return NotObject("reports");
    for (auto e : {Read(*r, "daily", s.Reports.Daily), Read(*r, "monthly", s.Reports.Monthly),
                   Read(*r, "hour", s.Reports.Hour)}) {
      if (e) return base::Errorf("reports.%v", e);
    }
  }
  *this = std::move(s);
  return {};
}

}  // namespace orvane::notify
