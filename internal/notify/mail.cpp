#include "internal/notify/mail.h"

#include <map>
#include <memory>

#include "internal/base/clock.h"
#include "internal/base/encoding.h"
#include "internal/base/names.h"
#include "internal/notify/settings.h"
#include "internal/notify/tls_client.h"

namespace orvane::notify {

namespace {

using std::chrono::seconds;

constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxReplyLines = 1000;

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text of each line, after the code
  std::string Text() const {
    std::string t;
    for (size_t i = 0; i < lines.size(); ++i) t += (i ? " " : "") + lines[i];
    return t;
  }
};

Error Network(std::string detail) { return Error(CodeNetwork, true, std::move(detail)); }

// A failed connection, named by its cause where it is known.
Error Failure(const base::Error& e) {
  std::string_view code = CauseCode(e);
  return Error(code.empty() ? CodeNetwork : code, true, e.Text());
}

// Whether the connection itself failed, rather than the server saying no.
bool LinkFailed(const Error& e) { return e.Code == CodeNetwork || e.Code == CodeTimeout; }

// The server's reply as an error carries it: its number and text, cleaned.
std::string ReplyText(const Reply& r) { return TrimSpace(std::to_string(r.code) + " " + Clean(r.Text(), 200)); }

// The classification of a numbered reply that was not the one expected.
Error ReplyError(const Reply& r) {
  std::string detail = ReplyText(r);
  Error e = r.code >= 400 && r.code <= 499                    ? Error(CodeBusy, true, detail)
            : r.code == 530 || r.code == 534 || r.code == 535 ? Error(CodeAuth, false, detail)
                                                              : Error(CodeRejected, false, detail);
  e.Reply = std::move(detail);
  return e;
}

Error TlsError(const TlsFailure& f) {
  if (f.Certificate) return Error(CodeCertificate, false, f.Text);
  if (f.Conn) return Failure(f.Conn);
  return Error(CodeTLS, true, f.Text);
}

// One SMTP dialogue over a connection that may be upgraded to TLS.
class Dialogue {
 public:
  explicit Dialogue(Conn& conn) : conn_(conn) {}

  bool encrypted() const { return tls_ != nullptr; }

  Error StartTLS(const TlsConfig& cfg) {
    buf_.clear();  // nothing read before the handshake may be used after it
    auto s = notify::StartTLS(conn_, cfg);
    if (!s) return TlsError(s.error());
    tls_ = std::move(*s);
    return {};
  }

  Error Write(std::string_view data) {
    base::Error e = tls_ ? tls_->Write(data) : conn_.Write(data);
    if (e) return Failure(e);
    return {};
  }

  Error Line(std::string_view text) { return Write(std::string(text) + "\r\n"); }

  // Reads one reply, all its lines.
  std::expected<Reply, Error> Read() {
    Reply r;
    while (true) {
      auto line = ReadLine();
      if (!line) return std::unexpected(line.error());
      const std::string& l = *line;
      if (l.size() < 3 || !isdigit(l[0]) || !isdigit(l[1]) || !isdigit(l[2]) ||
          (l.size() > 3 && l[3] != ' ' && l[3] != '-')) {
        return std::unexpected(Network("smtp: malformed reply: " + Clean(l, 80)));
      }
      int code = std::stoi(l.substr(0, 3));
      if (!r.lines.empty() && code != r.code) {
        return std::unexpected(Network("smtp: malformed reply: " + Clean(l, 80)));
      }
      r.code = code;
      r.lines.push_back(l.size() > 4 ? l.substr(4) : "");
      if (l.size() == 3 || l[3] == ' ') return r;
      if (r.lines.size() >= kMaxReplyLines) return std::unexpected(Network("smtp: reply too long"));
    }
  }

  // Reads a reply and checks its code: exactly `want` for three digits, its
  // first two digits for two (25 takes 250 and 251).
  std::expected<Reply, Error> Expect(int want) {
    auto r = Read();
    if (!r) return r;
    bool ok = want >= 100 ? r->code == want : r->code / 10 == want;
    if (!ok) return std::unexpected(ReplyError(*r));
    return r;
  }

  std::expected<Reply, Error> Command(std::string_view line, int want) {
    if (Error e = Line(line)) return std::unexpected(e);
    return Expect(want);
  }

 private:
  std::expected<std::string, Error> ReadLine() {
    while (true) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buf_.size() > kMaxLine) return std::unexpected(Network("smtp: reply line too long"));
      char tmp[4096];
      auto n = tls_ ? tls_->Read(tmp, sizeof tmp) : conn_.Read(tmp, sizeof tmp);
      if (!n) return std::unexpected(Failure(n.error()));
      if (*n == 0) return std::unexpected(Network(buf_.empty() ? "EOF" : "unexpected EOF"));
      buf_.append(tmp, *n);
    }
  }

  Conn& conn_;
  std::unique_ptr<TlsSession> tls_;
  std::string buf_;
};

using Extensions = std::map<std::string, std::string>;

struct Hi {
  Extensions ext;     // the extensions offered
  std::string reply;  // the hello's reply, as an error carries it
};

// EHLO, or HELO when the server does not take it.
std::expected<Hi, Error> Hello(Dialogue& d, bool helo_fallback) {
  if (Error e = d.Line("EHLO localhost")) return std::unexpected(e);
  auto r = d.Expect(250);
  if (!r) {
    if (!helo_fallback || LinkFailed(r.error())) return std::unexpected(r.error());
    auto h = d.Command("HELO localhost", 250);
    if (!h) return std::unexpected(h.error());
    return Hi{{}, ReplyText(*h)};
  }
  Hi hi{{}, ReplyText(*r)};
  for (size_t i = 1; i < r->lines.size(); ++i) {
    const std::string& l = r->lines[i];
    size_t sp = l.find(' ');
    hi.ext[base::Upper(l.substr(0, sp))] = sp == std::string::npos ? "" : l.substr(sp + 1);
  }
  return hi;
}

// Gives up a sign-in exchange that the client cannot go on with.
Error Abandon(Dialogue& d, Error why) {
  (void)d.Line("*");
  (void)d.Read();
  return why;
}

Error SignIn(Dialogue& d, const Hi& hi, const Mailer& m, bool local) {
  auto auth = hi.ext.find("AUTH");
  std::string params = " " + (auth == hi.ext.end() ? std::string() : auth->second) + " ";
  if (auth == hi.ext.end() ||
      (params.find(" PLAIN ") == std::string::npos && params.find(" LOGIN ") == std::string::npos)) {
    // Not a refused password: the hello's list of what the server offers
    // says so.
    Error e(CodeNoSignIn, false, "the server offers no password sign-in");
    e.Reply = hi.reply;
    return e;
  }
  // A password goes out only encrypted, or to a server on this computer.
  if (!d.encrypted() && !local) return Network("unencrypted connection");
  if (params.find(" PLAIN ") != std::string::npos) {
    std::string creds = std::string(1, '\0') + m.User + std::string(1, '\0') + m.Password;
    if (Error e = d.Line("AUTH PLAIN " + base::EncodeBase64(creds))) return e;
    auto r = d.Read();
    if (!r) return r.error();
    if (r->code == 235) return {};
    if (r->code == 334) return Abandon(d, Network("unexpected server challenge"));
    return ReplyError(*r);
  }
  if (Error e = d.Line("AUTH LOGIN")) return e;
  while (true) {
    auto r = d.Read();
    if (!r) return r.error();
    if (r->code == 235) return {};
    if (r->code != 334) return ReplyError(*r);
    auto challenge = base::DecodeBase64(TrimSpace(r->Text()));
    if (!challenge) return Abandon(d, Network("smtp: bad challenge: " + challenge.error().Text()));
    std::string prompt = TrimSpace(*challenge);
    if (prompt.ends_with(":")) prompt.pop_back();
    const std::string* answer = base::EqualFold(prompt, "username")   ? &m.User
                                : base::EqualFold(prompt, "password") ? &m.Password
                                                                      : nullptr;
    if (!answer) return Abandon(d, Network("unexpected sign-in prompt"));
    if (Error e = d.Line(base::EncodeBase64(*answer))) return e;
  }
}

bool AsciiOnly(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Lines of the message with a leading dot doubled, and the final dot.
std::string DotStuffed(const std::string& msg) {
  std::string out;
  bool start = true;
  for (char c : msg) {
    if (start && c == '.') out += '.';
    out += c;
    start = c == '\n';
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out + ".\r\n";
}

// The dialogue; each failure names its step.
Error Exchange(const Mailer& m, Conn& conn, base::SteadyTime deadline, std::string_view subject,
               std::string_view body) {
  Dialogue d(conn);
  const TlsConfig tls{m.Host, m.Root};
  const bool implicit = m.Port == 465;
  const bool local = m.PlainLocal && LocalHost(m.Host);
  auto at = [](std::string_view step, Error e) {
    e.Step = std::string(step);
    return e;
  };
  if (implicit) {
    if (Error e = d.StartTLS(tls)) return at(StepEncryption, e);
  }
  if (auto g = d.Expect(220); !g) return at(StepGreeting, g.error());
  auto hi = Hello(d, true);
  if (!hi) return at(StepGreeting, hi.error());
  if (!implicit) {
    if (hi->ext.contains("STARTTLS")) {
      if (auto r = d.Command("STARTTLS", 220); !r) return at(StepEncryption, r.error());
      if (Error e = d.StartTLS(tls)) return at(StepEncryption, e);
      hi = Hello(d, false);
      if (!hi) return at(StepEncryption, hi.error());
    } else if (!local) {
      Error e(CodeTLS, false, "the server offers no encryption on port " + std::to_string(m.Port));
      e.Reply = hi->reply;
      return at(StepEncryption, e);
    }
  }
  if (!m.User.empty()) {
    if (Error e = SignIn(d, *hi, m, local)) return at(StepSignIn, e);
  }
  const Extensions& ext = hi->ext;
  bool utf8 = ext.contains("SMTPUTF8") && !AsciiOnly(m.From);
  for (const auto& a : m.To) utf8 = utf8 || (ext.contains("SMTPUTF8") && !AsciiOnly(a));
  if (auto r = d.Command("MAIL FROM:<" + m.From + ">" + (utf8 ? " SMTPUTF8" : ""), 250); !r) {
    return at(StepSender, r.error());
  }
  for (const auto& a : m.To) {
    if (auto r = d.Command("RCPT TO:<" + a + ">", 25); !r) return at(StepRecipients, r.error());
  }
  if (auto r = d.Command("DATA", 354); !r) return at(StepMessage, r.error());
  base::Time now = base::SystemClock().Now();
  if (Error e = d.Write(DotStuffed(BuildMail(m.From, m.To, subject, body, now)))) return at(StepMessage, e);
  if (auto r = d.Expect(250); !r) return at(StepMessage, r.error());
  // The message is handed over; the farewell is only good manners.
  conn.SetDeadline(std::min(deadline, std::chrono::steady_clock::now() + seconds(5)));
  if (!d.Line("QUIT")) (void)d.Read();
  return {};
}

bool SafeAddress(std::string_view a) {
  for (char c : a) {
    if (c == '\r' || c == '\n' || c == '<' || c == '>' || c == '\0') return false;
  }
  return true;
}

}  // namespace

Error Mailer::Send(const base::Context& ctx, std::string_view subject, std::string_view body) const {
  // Addresses go into commands and headers as they are: nothing may end a
  // line or an address early there.
  bool safe = SafeAddress(From);
  for (const auto& a : To) safe = safe && SafeAddress(a);
  if (!safe) return Error(CodeRejected, false, "invalid address");

  auto [c, cancel] = base::WithTimeout(ctx, seconds(40));
  const std::string port = std::to_string(Port);
  const std::string address = Host.find(':') != std::string::npos ? "[" + Host + "]:" + port : Host + ":" + port;
  auto conn = Dial ? Dial(c, "tcp", address) : DialTCP(c, address, seconds(15));
  if (!conn) {
    cancel();
    return Failure(conn.error());
  }
  Conn& link = **conn;
  const base::SteadyTime deadline = c.Deadline().value_or(std::chrono::steady_clock::now() + seconds(40));
  link.SetDeadline(deadline);
  Error result;
  {
    // Ends any blocked read or write as soon as the context ends.
    base::Context::Registration reg = c.OnDone([&link] { link.Interrupt(); });
    result = Exchange(*this, link, deadline, subject, body);
  }
  // A server that stopped answering is cut off when the time is up, which
  // reads as a closed connection: it was the time.
  if (result.Code == CodeNetwork && base::Is(c.Err(), base::ErrDeadlineExceeded)) result.Code = CodeTimeout;
  cancel();
  return result;
}

}  // namespace orvane::notify
