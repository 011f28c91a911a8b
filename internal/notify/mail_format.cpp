/*
 * Turns addresses, a subject and a body into the text of a mail. BuildMail leads: it writes the
 * headers in a fixed order, taking values from FormatAddress, EncodeSubject and MailDate, then an
 * empty line, then the body through QuotedPrintable. That function feeds a QPWriter once and
 * closes it; the writer holds the current line back until it knows how the line ends. Nothing but
 * constants is shared between calls. LocalHost stands apart and judges a host by its text.
 */
#include <openssl/rand.h>

#include "internal/base/encoding.h"
#include "internal/base/ip.h"
#include "internal/base/names.h"
#include "internal/base/time_layouts.h"
#include "internal/notify/mail.h"
#include "internal/notify/settings.h"
#include "internal/notify/utf8.h"

namespace orvane::notify {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The dot is not in the set, so FormatAddress judges it by its place.
bool IsAtextAscii(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

std::string QuoteString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool NeedsEncoding(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < ' ' || c > '~') && c != '\t') return true;
  }
  return false;
}

// Quoted-printable as RFC 2045 writes it: soft breaks keep lines within 76
// characters, and white space before a line break is encoded.
class QPWriter {
 public:
  // CRLF, a lone CR and a lone LF each give one break: a CR breaks at once, and cr_ makes an LF
  // right after it vanish. cr_ outlives the call, so a pair split over two calls still counts
  // once.
  void Put(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      if (b == '\n' || b == '\r') {
        if (cr_ && b == '\n') {
          cr_ = false;
          continue;
        }
        cr_ = b == '\r';
        EncodeLastSpace();
        Flush();
        out_ += "\r\n";
        continue;
      }
      cr_ = false;
      if ((b >= '!' && b <= '~' && b != '=') || b == ' ' || b == '\t') {
        // A literal may fill column 75; the 76th stays free for the `=` of a soft break.
        if (line_.size() == 75) SoftBreak();
        line_ += static_cast<char>(b);
      } else {
        Encode(b);
      }
    }
  }
  // Adds no final line break. It moves the output away, so a writer is done after this call.
  std::string Close() {
    EncodeLastSpace();
    Flush();
    return std::move(out_);
  }

 private:
  void Encode(unsigned char b) {
    // An escape is never cut: with 72 characters held it ends at 75, with 73 it moves to the next
    // line. line_ never exceeds 75, so the unsigned subtraction can't wrap.
    if (76 - 1 - line_.size() < 3) SoftBreak();
    line_ += '=';
    line_ += kHex[b >> 4];
    line_ += kHex[b & 0x0F];
  }
  // One space is enough: of two spaces at the end the last becomes `=20`, and the earlier one no
  // longer ends the line.
  void EncodeLastSpace() {
    if (line_.empty()) return;
    char c = line_.back();
    if (c == ' ' || c == '\t') {
      line_.pop_back();
      Encode(static_cast<unsigned char>(c));
    }
  }
  void SoftBreak() {
    line_ += "=";
    Flush();
    out_ += "\r\n";
  }
  void Flush() {
    out_ += line_;
    line_.clear();
  }
  std::string out_, line_;
  bool cr_ = false;
};

}  // namespace

std::string FormatAddress(std::string_view name, std::string_view address) {
  size_t at = address.rfind('@');
  std::string_view local = at == std::string_view::npos ? address : address.substr(0, at);
  std::string_view domain = at == std::string_view::npos ? "" : address.substr(at + 1);
  bool quote = local.empty();
  for (size_t i = 0; i < local.size() && !quote; ++i) {
    char c = local[i];
    if (IsAtextAscii(c) || static_cast<unsigned char>(c) >= 0x80) continue;
    // A dot may stand bare between other characters; `.a`, `a.` and `a..b` get quotes.
    if (c == '.' && i > 0 && local[i - 1] != '.' && i < local.size() - 1) continue;
    quote = true;
  }
  std::string addr = "<" + (quote ? QuoteString(local) : std::string(local)) + "@" + std::string(domain) + ">";
  if (name.empty()) return addr;
  if (!NeedsEncoding(name)) return QuoteString(name) + " " + addr;
  return EncodeSubject(name) + " " + addr;
}

std::string EncodeSubject(std::string_view subject) {
  std::string s = Clean(subject, 200);
  if (!NeedsEncoding(s)) return s;
  const std::string open = "=?utf-8?q?";
  // 75 - 10 - 2 = 63 characters of content, or seven three-byte letters at nine characters each.
  const size_t max_content = 75 - open.size() - 2;
  std::string out = open;
  size_t used = 0;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s, i);
    std::string enc;
    for (size_t k = i; k < i + r.size; ++k) {
      unsigned char b = static_cast<unsigned char>(s[k]);
      if (b == ' ') {
        // An underscore stands for a space here, so a real one is written `=5F`.
        enc += '_';
      } else if (b >= '!' && b <= '~' && b != '=' && b != '?' && b != '_') {
        enc += static_cast<char>(b);
      } else {
        enc += '=';
        enc += kHex[b >> 4];
        enc += kHex[b & 0x0F];
      }
    }
    // A character is never split between two words.
    if (used + enc.size() > max_content) {
      // Mail readers drop the space between two encoded words, so the text joins up again.
      out += "?= " + open;
      used = 0;
    }
    out += enc;
    used += enc.size();
    i += r.size;
  }
  return out + "?=";
}

std::string QuotedPrintable(std::string_view text) {
  QPWriter w;
  w.Put(text);
  return w.Close();
}

std::string MailDate(const base::Time& t) { return t.Format(base::layout::MailDate); }

bool LocalHost(std::string_view host) {
  if (base::EqualFold(host, "localhost")) return true;
  auto ip = base::ParseIP(host);
  return ip && ip->IsLoopback();
}

std::string BuildMail(std::string_view from, const std::vector<std::string>& to, std::string_view subject,
                      std::string_view body, const base::Time& t) {
  unsigned char rnd[12];
  if (RAND_bytes(rnd, sizeof rnd) != 1) {
    // The random source failing is not a reason to lose the notice; the
    // time keeps the id unique enough.
    int64_t ns = t.UnixNano();
    // i % 8 keeps the shift below 64; bytes 8 to 11 repeat the first four.
    for (size_t i = 0; i < sizeof rnd; ++i) rnd[i] = static_cast<unsigned char>(ns >> (8 * (i % 8)));
  }
  std::string id = base::EncodeHex(std::string_view(reinterpret_cast<const char*>(rnd), sizeof rnd));
  size_t at = from.rfind('@');
  std::string domain =
      at != std::string_view::npos && at + 1 < from.size() ? std::string(from.substr(at + 1)) : "localhost";

  std::string joined;
  for (size_t i = 0; i < to.size(); ++i) joined += (i ? ", " : "") + to[i];
  std::string m;
  auto header = [&](std::string_view name, std::string_view value) {
    m.append(name).append(": ").append(value).append("\r\n");
  };
  header("From", FormatAddress("Orvane UPS", from));
  header("To", joined);
  header("Subject", EncodeSubject(subject));
  header("Date", MailDate(t));
  header("Message-ID", "<" + id + "@" + domain + ">");
  header("MIME-Version", "1.0");
  header("Content-Type", "text/plain; charset=utf-8");
  header("Content-Transfer-Encoding", "quoted-printable");
  header("Auto-Submitted", "auto-generated");
  m += "\r\n";
  // CRLF to LF first, so that every line break is one CRLF in the end.
  std::string lf;
  for (size_t i = 0; i < body.size(); ++i) {
    // A CR without an LF stays and becomes a break in QPWriter.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    lf += body[i];
  }
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  m += QuotedPrintable(crlf);
  m += "\r\n";
  return m;
}

}  // namespace orvane::notify
