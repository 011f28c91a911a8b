/*
 * Runs Mailer::Send, mostly against peers on this computer, and checks the error or the mail that
 * arrives. MailTest starts a Python SMTP server for each case, with certificates shared by the
 * suite, and reads back as JSON what the server received. The MailScript tests play the server's
 * side line by line with SmtpScript and compare the client's commands. DialTo ties both kinds to
 * the mailer, which is told one host and port while the connection goes to the peer's. In a
 * scripted session Greet comes first and Accept last.
 */
#include "internal/notify/mail.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/encoding.h"
#include "tests/peers/process.h"
#include "tests/peers/smtp_script.h"
#include "tests/peers/test_certs.h"
#include "internal/base/wine_test.h"

namespace orvane::notify {
namespace {

using peers::SmtpScript;
using peers::SmtpSession;
using std::chrono::seconds;

const std::string kSubject = "[Orvane UPS] m\xC3\xA1y-1: M\xE1\xBA\xA5t \xC4\x91i\xE1\xBB\x87n l\xC6\xB0\xE1\xBB\x9Bi";
// Each part tries an edge: LF and CRLF mixed, a leading dot, a line far over 76 characters, a
// space before a break and no final newline. The c in the first line is written `\x63` because a
// plain c after `\xBA` would be read as one more hex digit.
const std::string kBody = "m\xC3\xA1y-1: M\xE1\xBA\xA5t \xC4\x91i\xE1\xBB\x87n l\xC3\xBA\x63 08:15.\n" +
                          std::string(".hidden line that needs its dot doubled\r\n") + std::string(200, 'x') +
                          "\ntrailing space \nlast";

std::string Python() { return peers::PythonProgram(); }

// A redirecting dialer: the mailer believes it talks to its Host and Port,
// the connection goes to the test's server.
DialFunc DialTo(int port, std::string* asked = nullptr) {
  // asked is kept as a pointer, so the string must outlive the dialer. It receives the address the
  // mailer wanted, which lets a test see the port and the brackets of an IPv6 host.
  return [port, asked](const base::Context& ctx, std::string_view, std::string_view address) {
    if (asked) *asked = std::string(address);
    return DialTCP(ctx, "127.0.0.1:" + std::to_string(port), seconds(5));
  };
}

// A mail error with the step it failed at and the server's reply there.
Error At(Error e, std::string_view step, std::string reply = "") {
  e.Step = std::string(step);
  e.Reply = std::move(reply);
  return e;
}

// certs_ is made once before the first test and removed after the last, since each Start hands its
// files to a new server. The servers themselves belong to single cases.
class MailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new peers::TestCerts(peers::TestCerts::Make()); }
  static void TearDownTestSuite() {
    certs_->Remove();
    delete certs_;
  }
  void SetUp() override { ASSERT_TRUE(certs_->ok) << "openssl could not make the test certificates"; }

  // The real SMTP server, started for one test.
  struct Server {
    std::unique_ptr<peers::Process> proc;
    int port = 0;
    // Passes over lines without the MESSAGE mark. nullopt means the output ended before a mail
    // came.
    std::optional<nlohmann::json> Next() {
      while (auto line = proc->ReadLine()) {
        if (line->starts_with("MESSAGE ")) return nlohmann::json::parse(line->substr(8));
      }
      return std::nullopt;
    }
  };
  // Reads just the first line of output: `READY 40123` gives port 40123, and anything else leaves
  // the port at 0, which the tests take as a failed start. The extra arguments go last.
  static Server Start(const std::string& mode, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {Python(),     ORVANE_SOURCE_DIR "/tests/peers/smtp_server.py",
                                     "--mode",     mode,
                                     "--cert",     certs_->cert,
                                     "--key",      certs_->key,
                                     "--lifetime", "60"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Server s;
    s.proc = std::make_unique<peers::Process>(argv);
    if (auto line = s.proc->ReadLine(); line && line->starts_with("READY ")) s.port = std::stoi(line->substr(6));
    return s;
  }

  // port is where the connection really goes, as_port what the mailer believes. The choice between
  // implicit TLS and STARTTLS follows as_port, so 465 and 587 can be tried on whatever port the
  // server got. User stays empty, which means no sign-in until a test sets it.
  Mailer Base(int port, int64_t as_port, std::string host) const {
    Mailer m;
    m.Host = std::move(host);
    m.Port = as_port;
    m.From = "ups@example.com";
    m.To = {"owner@example.com", "tech@example.vn"};
    m.Root = certs_->ca_pem;
    m.Dial = DialTo(port);
    return m;
  }

  static peers::TestCerts* certs_;
};
peers::TestCerts* MailTest::certs_ = nullptr;

// The sent body mixes line ends, so both sides of a comparison pass through here. A CR without an
// LF is kept.
std::string Unix(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

// Each case sends the same mail over another path: STARTTLS, implicit TLS, or no encryption to
// this computer. The JSON from the server then shows the sign-in used, the envelope and the
// decoded mail.
TEST_F(MailTest, DeliversToARealServer) {
  if (base::UnderWine()) GTEST_SKIP() << "the Wine prefix has no Python for the SMTP peer";
  struct Case {
    const char* name;
    std::string mode;
    std::vector<std::string> server_args;
    int64_t port;
    std::string host;
    bool sign_in, plain_local;
    std::string want_mechanism, want_address;
    bool want_tls;
  };
  const std::vector<std::string> auth = {"--user", "me@example.com", "--password", "p@ss word"};
  std::vector<std::string> login_only = auth;
  login_only.insert(login_only.end(), {"--exclude", "PLAIN"});
  // The TLS cases succeed with the test authority as root, so the test certificate has to be valid
  // for both mail.test and ::1.
  const Case cases[] = {
      {"STARTTLS, both mechanisms: PLAIN", "starttls", auth, 587, "mail.test", true, false, "PLAIN", "mail.test:587",
       true},
      {"STARTTLS, LOGIN alone", "starttls", login_only, 587, "mail.test", true, false, "LOGIN", "mail.test:587", true},
      {"implicit TLS to an IPv6 literal, no sign-in", "implicit", {}, 465, "::1", false, false, "", "[::1]:465", true},
      {"unencrypted to this computer when allowed", "plain", auth, 25, "127.0.0.1", true, true, "PLAIN", "127.0.0.1:25",
       false},
  };
  for (const auto& c : cases) {
    Server server = Start(c.mode, c.server_args);
    ASSERT_NE(server.port, 0) << c.name << ": the SMTP server did not start";
    Mailer m = Base(server.port, c.port, c.host);
    std::string asked;
    m.Dial = DialTo(server.port, &asked);
    if (c.sign_in) {
      m.User = "me@example.com";
      m.Password = "p@ss word";
    }
    m.PlainLocal = c.plain_local;
    Error e = m.Send(base::Context::Background(), kSubject, kBody);
    ASSERT_FALSE(e) << c.name << ": " << e.Text();
    EXPECT_EQ(asked, c.want_address) << c.name;
    auto got = server.Next();
    ASSERT_TRUE(got.has_value()) << c.name;
    const nlohmann::json& msg = *got;
    EXPECT_EQ(msg["mechanism"], c.want_mechanism) << c.name;
    EXPECT_EQ(msg["tls"], c.want_tls) << c.name;
    EXPECT_EQ(msg["mail_from"], "ups@example.com") << c.name;
    EXPECT_EQ(msg["rcpt_tos"], nlohmann::json({"owner@example.com", "tech@example.vn"})) << c.name;
    EXPECT_EQ(msg["to"], nlohmann::json({"owner@example.com", "tech@example.vn"})) << c.name;
    EXPECT_EQ(msg["from_name"], "Orvane UPS") << c.name;
    EXPECT_EQ(msg["from_addr"], "ups@example.com") << c.name;
    // Python's own decoders read back the encoded subject and body.
    EXPECT_EQ(msg["subject"], kSubject) << c.name;
    // BuildMail ends the message with one CRLF of its own, hence the added newline.
    EXPECT_EQ(Unix(msg["body"]), Unix(kBody) + "\n") << c.name;
    bool auto_submitted = false;
    for (const auto& h : msg["headers"])
      auto_submitted = auto_submitted || (h[0] == "Auto-Submitted" && h[1] == "auto-generated");
    EXPECT_TRUE(auto_submitted) << c.name;
    // Neither may appear in the raw mail: 76 x at a line start would be a line without its soft
    // break after 75, and two dots would mean that the dot doubled for transport was not taken off
    // again.
    for (const auto& line : {std::string("\r\n") + std::string(76, 'x'), std::string("\r\n..hidden")}) {
      EXPECT_EQ(msg["raw"].get<std::string>().find(line), std::string::npos) << c.name << ": " << line;
    }
  }
}

TEST_F(MailTest, RefusalsFromARealServer) {
  if (base::UnderWine()) GTEST_SKIP() << "the Wine prefix has no Python for the SMTP peer";
  struct Case {
    const char* name;
    std::string mode;
    int64_t port;
    std::string host;
    std::string password;
    bool trust_test_ca, plain_local;
    Error want;  // Detail and Reply checked by prefix
    // A refusal the server makes besides the account's: its flag and value.
    std::string refuse = "", what = "";
  };
  const Case cases[] = {
      {"a wrong password", "starttls", 587, "mail.test", "wrong", true, false,
       At(Error(CodeAuth, false, "535"), StepSignIn, "535 ")},
      {"a certificate for another name", "starttls", 587, "other.test", "p", true, false,
       At(Error(CodeCertificate, false, "tls: certificate verify failed"), StepEncryption)},
      {"a certificate from an unknown authority", "implicit", 465, "mail.test", "p", false, false,
       At(Error(CodeCertificate, false, "tls: certificate verify failed"), StepEncryption)},
      {"plain SMTP where TLS comes first", "plain", 465, "mail.test", "p", true, false,
       At(Error(CodeTLS, true, "tls: "), StepEncryption)},
      {"no encryption offered by another computer", "plain", 25, "mail.test", "p", true, true,
       At(Error(CodeTLS, false, "the server offers no encryption on port 25"), StepEncryption, "250 test.local ")},
      {"no encryption on this computer without the switch", "plain", 2525, "127.0.0.1", "p", true, false,
       At(Error(CodeTLS, false, "the server offers no encryption on port 2525"), StepEncryption, "250 test.local ")},
      {"the sender refused", "starttls", 587, "mail.test", "p", true, false,
       At(Error(CodeRejected, false, "553 5.7.1 Sender not owned by me"), StepSender, "553 5.7.1 Sender"),
       "--refuse-mail", "553 5.7.1 Sender not owned by me"},
      {"a recipient refused", "starttls", 587, "mail.test", "p", true, false,
       At(Error(CodeRejected, false, "550 5.1.1 <tech@example.vn>"), StepRecipients, "550 5.1.1 <tech@example.vn>"),
       "--refuse-rcpt", "tech@example.vn"},
      {"the message refused", "starttls", 587, "mail.test", "p", true, false,
       At(Error(CodeRejected, false, "554 5.7.1 Message looks like spam"), StepMessage, "554 5.7.1"), "--refuse-data",
       "554 5.7.1 Message looks like spam"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--user", "me", "--password", "p"};
    if (!c.refuse.empty()) args.insert(args.end(), {c.refuse, c.what});
    Server server = Start(c.mode, args);
    ASSERT_NE(server.port, 0) << c.name;
    Mailer m = Base(server.port, c.port, c.host);
    m.User = "me";
    m.Password = c.password;
    m.PlainLocal = c.plain_local;
    // With Root empty the mailer turns to the system's roots, which don't know the test authority.
    if (!c.trust_test_ca) m.Root.clear();
    Error e = m.Send(base::Context::Background(), "s", "b");
    EXPECT_EQ(e.Code, c.want.Code) << c.name << ": " << e.Text();
    EXPECT_EQ(e.Temporary, c.want.Temporary) << c.name;
    EXPECT_TRUE(e.Detail.starts_with(c.want.Detail)) << c.name << ": " << e.Detail;
    EXPECT_EQ(e.Step, c.want.Step) << c.name;
    // An empty prefix would match any reply, so a case that wants none needs the exact comparison.
    if (c.want.Reply.empty())
      EXPECT_EQ(e.Reply, "") << c.name;
    else
      EXPECT_TRUE(e.Reply.starts_with(c.want.Reply)) << c.name << ": " << e.Reply;
    // The password must not show up in the error. That can be searched for when it is `wrong`; the
    // `p` of the other cases occurs in ordinary words, so they look for a control character
    // instead.
    EXPECT_EQ(e.Detail.find(c.password == "wrong" ? "wrong" : "\x01"), std::string::npos) << c.name;
    EXPECT_EQ(e.Reply.find(c.password == "wrong" ? "wrong" : "\x01"), std::string::npos) << c.name;
  }
}

// The usual opening of a plain server on this computer.
void Greet(SmtpSession& s, const std::string& ext = "250-AUTH LOGIN PLAIN") {
  s.Send("220 script ready");
  s.Read();  // EHLO
  s.Send("250-script");
  // ext goes out as it is, so it must carry `250-`: the hyphen says that more lines follow, and
  // the space in the next line ends the reply.
  s.Send(ext);
  s.Send("250 8BITMIME");
}

// Plays the rest of a session in which nothing is refused: sender, recipients, data, QUIT. The
// lines read aren't checked here, so rcpts must equal the number of the mailer's recipients;
// otherwise the answers fall out of step with the commands.
void Accept(SmtpSession& s, int rcpts) {
  s.Read();
  s.Send("250 sender ok");
  for (int i = 0; i < rcpts; ++i) {
    s.Read();
    s.Send("250 rcpt ok");
  }
  s.Read();
  s.Send("354 go ahead");
  s.ReadUntil(".");
  s.Send("250 queued");
  s.Read();
  s.Send("221 bye");
}

// Each script plays one failure, then WaitClose leaves it to the mailer to hang up. Where
// want_seen is given, it also proves that the mailer sent nothing more after the failure, apart
// from the `*` that cancels a sign-in.
TEST(MailScript, ServerRepliesAreClassified) {
  // The length is given because the text holds NUL bytes and would end at the first: 1 + 2 + 1 + 6
  // = 10.
  const std::string plain = "AUTH PLAIN " + base::EncodeBase64(std::string("\0me\0secret", 10));
  struct Case {
    const char* name;
    std::string user;
    SmtpScript::Script script;
    Error want;
    std::vector<std::string> want_seen;  // the client's lines, exactly
  };
  const Case cases[] = {
      {"421 as the greeting",
       "me",
       [](SmtpSession& s) {
         // A 421 counts as busy and temporary, here in the greeting and in the next case after
         // MAIL FROM.
         s.Send("421 4.3.2 Service not available");
         s.WaitClose();
       },
       At(Error(CodeBusy, true, "421 4.3.2 Service not available"), StepGreeting, "421 4.3.2 Service not available"),
       {}},
      {"both mechanisms: PLAIN; 421 after MAIL FROM",
       "me",
       [](SmtpSession& s) {
         Greet(s);
         s.Read();
         s.Send("235 ok");
         s.Read();
         s.Send("421 too busy");
         s.WaitClose();
       },
       At(Error(CodeBusy, true, "421 too busy"), StepSender, "421 too busy"),
       {"EHLO localhost", plain, "MAIL FROM:<ups@example.com>"}},
      {"550 to the first recipient ends the message",
       "",
       [](SmtpSession& s) {
         Greet(s);
         s.Read();
         s.Send("250 ok");
         s.Read();
         // A reply in two lines with a control character inside. The mailer joins the lines with a
         // space, keeps the code once and drops the `\x01`. The second recipient is not tried.
         s.Send("550-5.1.1 no such\x01 user");
         s.Send("550 5.1.1 here");
         s.WaitClose();
       },
       At(Error(CodeRejected, false, "550 5.1.1 no such user 5.1.1 here"), StepRecipients,
          "550 5.1.1 no such user 5.1.1 here"),
       {"EHLO localhost", "MAIL FROM:<ups@example.com>", "RCPT TO:<a@example.com>"}},
      {"no usable mechanism",
       "me",
       [](SmtpSession& s) {
         // The mailer signs in with PLAIN or LOGIN and this server offers neither, so it stops
         // before any credentials are sent. The joined EHLO reply ends up in Reply.
         Greet(s, "250-AUTH CRAM-MD5 XOAUTH2");
         s.WaitClose();
       },
       At(Error(CodeNoSignIn, false, "the server offers no password sign-in"), StepSignIn,
          "250 script AUTH CRAM-MD5 XOAUTH2 8BITMIME"),
       {"EHLO localhost"}},
      {"no AUTH at all",
       "me",
       [](SmtpSession& s) {
         Greet(s, "250-SIZE 1000000");
         s.WaitClose();
       },
       At(Error(CodeNoSignIn, false, "the server offers no password sign-in"), StepSignIn,
          "250 script SIZE 1000000 8BITMIME"),
       {"EHLO localhost"}},
      {"534 to the sign-in",
       "me",
       [](SmtpSession& s) {
         Greet(s, "250-AUTH PLAIN");
         s.Read();
         s.Send("534 5.7.9 Application-specific password required");
         s.WaitClose();
       },
       At(Error(CodeAuth, false, "534 5.7.9 Application-specific password required"), StepSignIn,
          "534 5.7.9 Application-specific password required"),
       {"EHLO localhost", plain}},
      {"LOGIN with an unknown prompt",
       "me",
       [](SmtpSession& s) {
         Greet(s, "250-AUTH LOGIN");
         s.Read();
         // The prompt asks for neither name nor password, so the mailer answers `*`, which cancels
         // an SMTP sign-in, and sends no secret.
         s.Send("334 " + base::EncodeBase64("Token:"));
         s.Read();
         s.Send("501 cancelled");
         s.WaitClose();
       },
       At(Error(CodeNetwork, true, "unexpected sign-in prompt"), StepSignIn),
       {"EHLO localhost", "AUTH LOGIN", "*"}},
      {"554 after the data",
       "",
       [](SmtpSession& s) {
         Greet(s);
         s.Read();
         s.Send("250 ok");
         s.Read();
         // 251 accepts a recipient just as 250 does, so the mailer goes on to the second one and
         // to DATA.
         s.Send("251 forwarded");
         s.Read();
         s.Send("250 ok");
         s.Read();
         s.Send("354 go");
         s.ReadUntil(".");
         s.Send("554 5.7.1 spam");
         s.WaitClose();
       },
       At(Error(CodeRejected, false, "554 5.7.1 spam"), StepMessage, "554 5.7.1 spam"),
       {}},
      {"554 as the greeting",
       "me",
       [](SmtpSession& s) {
         s.Send("554 5.3.2 mx.example.net: this network is not served");
         s.WaitClose();
       },
       At(Error(CodeRejected, false, "554 5.3.2 mx.example.net: this network is not served"), StepGreeting,
          "554 5.3.2 mx.example.net: this network is not served"),
       {}},
      {"454 to STARTTLS",
       "me",
       [](SmtpSession& s) {
         Greet(s, "250-STARTTLS");
         s.Read();
         // The mailer stops here although PlainLocal is set and the host is local: once STARTTLS
         // is offered, its failure doesn't lead to an unencrypted try.
         s.Send("454 4.7.0 TLS not available");
         s.WaitClose();
       },
       At(Error(CodeBusy, true, "454 4.7.0 TLS not available"), StepEncryption, "454 4.7.0 TLS not available"),
       {"EHLO localhost", "STARTTLS"}},
      {"553 to the sender",
       "",
       [](SmtpSession& s) {
         Greet(s);
         s.Read();
         s.Send("553 5.7.1 sender not owned by the account");
         s.WaitClose();
       },
       At(Error(CodeRejected, false, "553 5.7.1 sender not owned by the account"), StepSender,
          "553 5.7.1 sender not owned by the account"),
       {"EHLO localhost", "MAIL FROM:<ups@example.com>"}},
      {"a reply that is no reply",
       "",
       [](SmtpSession& s) {
         // There is no three-digit code, so Reply stays empty and the text appears in Detail.
         s.Send("hello there");
         s.WaitClose();
       },
       At(Error(CodeNetwork, true, "smtp: malformed reply: hello there"), StepGreeting),
       {}},
  };
  for (const auto& c : cases) {
    SmtpScript peer(c.script);
    Mailer m;
    m.Host = "127.0.0.1";
    m.Port = 25;
    m.PlainLocal = true;
    m.User = c.user;
    m.Password = "secret";
    m.From = "ups@example.com";
    m.To = {"a@example.com", "b@example.com"};
    m.Dial = DialTo(peer.port());
    EXPECT_EQ(m.Send(base::Context::Background(), "s", "b"), c.want) << c.name;
    if (!c.want_seen.empty()) {
      EXPECT_EQ(peer.Seen(), c.want_seen) << c.name;
    }
  }
}

// These sessions all succeed, along less common paths. The client's first lines are compared with
// want_prefix; the dotted body line, the lone dot and the final QUIT are checked separately.
TEST(MailScript, SignInAndFallbacks) {
  struct Case {
    const char* name;
    std::string user;
    SmtpScript::Script script;
    std::vector<std::string> want_prefix;  // the client's first lines
  };
  const Case cases[] = {
      {"LOGIN answers prompts in either order",
       "me",
       [](SmtpSession& s) {
         Greet(s, "250-AUTH LOGIN");
         s.Read();
         // The password is asked for first, and the prompts vary in case and spacing. The mailer
         // has to go by what is asked and not by the order.
         s.Send("334 " + base::EncodeBase64(" Password: "));
         s.Read();
         s.Send("334 " + base::EncodeBase64("USERNAME:"));
         s.Read();
         s.Send("235 2.7.0 Authentication successful");
         Accept(s, 1);
       },
       {"EHLO localhost", "AUTH LOGIN", base::EncodeBase64("secret"), base::EncodeBase64("me"),
        "MAIL FROM:<ups@example.com>"}},
      {"no user: no AUTH even when offered",
       "",
       [](SmtpSession& s) {
         Greet(s);
         Accept(s, 1);
       },
       {"EHLO localhost", "MAIL FROM:<ups@example.com>", "RCPT TO:<a@example.com>", "DATA"}},
      {"EHLO refused: HELO",
       "",
       [](SmtpSession& s) {
         s.Send("220 old server");
         s.Read();
         // A refused EHLO leads to HELO, which brings no list of extensions, so this session has
         // neither STARTTLS nor sign-in.
         s.Send("502 command not implemented");
         s.Read();
         s.Send("250 hello");
         Accept(s, 1);
       },
       {"EHLO localhost", "HELO localhost", "MAIL FROM:<ups@example.com>"}},
  };
  for (const auto& c : cases) {
    SmtpScript peer(c.script);
    Mailer m;
    m.Host = "localhost";
    m.Port = 587;
    m.PlainLocal = true;
    m.User = c.user;
    m.Password = "secret";
    m.From = "ups@example.com";
    m.To = {"a@example.com"};
    m.Dial = DialTo(peer.port());
    Error e = m.Send(base::Context::Background(), "s", ".dot first\nsecond");
    EXPECT_FALSE(e) << c.name << ": " << e.Text();
    auto seen = peer.Seen();
    ASSERT_GE(seen.size(), c.want_prefix.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + c.want_prefix.size()), c.want_prefix) << c.name;
    // Dot-stuffing on the wire, and the end of the data.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "..dot first"), seen.end()) << c.name;
    EXPECT_NE(std::find(seen.begin(), seen.end(), "."), seen.end()) << c.name;
    EXPECT_EQ(seen.back(), "QUIT") << c.name;
  }
}

// A connection that fails says why: each cause with its own code, from
// real peers on this computer (and a name reserved never to resolve).
TEST(MailScript, AFailedConnectionNamesItsCause) {
  int closed;
  {
    // The script returns at once and the peer goes away with this block, so nothing listens on its
    // port when the first case dials it.
    SmtpScript gone([](SmtpSession&) {});
    closed = gone.port();
    // Connect once so that the script ends at once.
    (void)DialTCP(base::Context::Background(), "127.0.0.1:" + std::to_string(closed), seconds(5));
  }
  SmtpScript silent([](SmtpSession& s) { s.WaitClose(); });
  SmtpScript notTLS([](SmtpSession& s) {
    s.Send("220 no TLS here");
    s.WaitClose();
  });
  struct Case {
    const char* name;
    std::string host;
    int64_t port;
    int dial;    // when not 0, the connection goes to this port of 127.0.0.1
    Error want;  // Detail checked by prefix
  } cases[] = {
      {"nothing listens", "127.0.0.1", closed, 0, Error(CodeRefused, true, "dial tcp 127.0.0.1:")},
      {"the name does not resolve", "no-such-host.invalid", 587, 0,
       Error(CodeLookup, true, "dial tcp no-such-host.invalid:587: lookup no-such-host.invalid: ")},
      {"the server never greets", "127.0.0.1", silent.port(), 0, Error(CodeTimeout, true, "")},
      {"no TLS where it comes first", "mail.test", 465, notTLS.port(), Error(CodeTLS, true, "tls: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mailer m;
    m.Host = c.host;
    m.Port = c.port;
    m.From = "ups@example.com";
    m.To = {"a@example.com"};
    // Without a dialer the mailer opens the connection itself, so the first three cases cover its
    // own dialing and lookup.
    if (c.dial != 0) m.Dial = DialTo(c.dial);
    // Only the silent server needs the deadline to end it; the others end
    // by themselves, and a short deadline would beat a loaded machine's
    // handshake to the answer.
    auto [ctx, cancel] =
        base::WithTimeout(base::Context::Background(), c.want.Code == CodeTimeout ? seconds(2) : seconds(60));
    Error e = m.Send(ctx, "s", "b");
    cancel();
    EXPECT_EQ(e.Code, c.want.Code) << e.Text();
    EXPECT_TRUE(e.Temporary);
    EXPECT_TRUE(e.Detail.starts_with(c.want.Detail)) << e.Detail;
  }
}

// The address carries a line break and a second command; written into RCPT TO it would name
// another recipient. The mailer refuses it with an error of its own, and no server is set up here.
TEST(MailScript, RefusesToInject) {
  Mailer m;
  m.Host = "127.0.0.1";
  m.Port = 25;
  m.From = "ups@example.com";
  m.To = {"a@example.com>\r\nRCPT TO:<b@example.com"};
  EXPECT_EQ(m.Send(base::Context::Background(), "s", "b"), Error(CodeRejected, false, "invalid address"));
}

}  // namespace
}  // namespace orvane::notify
