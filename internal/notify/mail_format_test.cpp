/*
 * Checks the mail formatting functions against exact expected strings, mostly in tables of input
 * and wanted output. The BuildMail tests cut the message at CRLF with Lines and then pick headers
 * and body lines by index, so they depend on the header order. The longer inputs try the limits:
 * encoded words of 75 characters, quoted-printable lines of 76 and the cut of the subject at 200.
 * No mail is sent, and the times are fixed.
 */
#include <gtest/gtest.h>

#include "internal/notify/mail.h"

namespace orvane::notify {
namespace {

// Text after the last CRLF becomes a last element, while a final CRLF adds none. Empty lines
// inside the text are kept, so the one between headers and body has its own index.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t e = s.find("\r\n", pos);
    if (e == std::string::npos) {
      out.push_back(s.substr(pos));
      break;
    }
    out.push_back(s.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}

TEST(BuildMail, HeadersInOrderAndCRLFOnly) {
  base::Time t = base::Time::FromUnix(1718600000, 0, 7 * 3600);  // Mon 17 Jun 2024 11:53:20 +07:00
  std::string m = BuildMail("ups@example.com", {"a@example.com", "b@example.com"}, "Power is back",
                            "line one\nline two\r\nline three", t);
  // The first LF must belong to the first CRLF; the loop then checks the rest.
  EXPECT_EQ(m.find('\n'), m.find("\r\n") + 1);
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '\n') {
      ASSERT_EQ(m[i - 1], '\r') << "bare LF at " << i;
    }
  }
  auto lines = Lines(m);
  // Nine headers, the empty line and three body lines; the test stops here if the indexes below
  // would run out.
  ASSERT_GE(lines.size(), 13u);
  EXPECT_EQ(lines[0], "From: \"Orvane UPS\" <ups@example.com>");
  EXPECT_EQ(lines[1], "To: a@example.com, b@example.com");
  EXPECT_EQ(lines[2], "Subject: Power is back");
  EXPECT_EQ(lines[3], "Date: Mon, 17 Jun 2024 11:53:20 +0700");
  EXPECT_TRUE(lines[4].starts_with("Message-ID: <")) << lines[4];
  EXPECT_TRUE(lines[4].ends_with("@example.com>")) << lines[4];
  // The random part is 12 bytes, so 24 hex digits.
  EXPECT_EQ(lines[4].size(), std::string("Message-ID: <").size() + 24 + std::string("@example.com>").size());
  EXPECT_EQ(lines[5], "MIME-Version: 1.0");
  EXPECT_EQ(lines[6], "Content-Type: text/plain; charset=utf-8");
  EXPECT_EQ(lines[7], "Content-Transfer-Encoding: quoted-printable");
  EXPECT_EQ(lines[8], "Auto-Submitted: auto-generated");
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], "line one");
  EXPECT_EQ(lines[11], "line two");
  EXPECT_EQ(lines[12], "line three");
  EXPECT_TRUE(m.ends_with("line three\r\n"));
  // Each message has its own id.
  std::string again = BuildMail("ups@example.com", {"a@example.com"}, "x", "y", t);
  EXPECT_NE(Lines(again)[4], lines[4]);
}

TEST(BuildMail, MessageIdDomain) {
  struct Case {
    const char* from;
    const char* domain;
  };
  // The last `@` counts, and an empty or absent domain falls back to localhost.
  const Case cases[] = {
      {"a@b.vn", "@b.vn>"}, {"x@y@z.com", "@z.com>"}, {"nobody", "@localhost>"}, {"ends@", "@localhost>"}};
  for (const auto& c : cases) {
    auto lines = Lines(BuildMail(c.from, {"t@x"}, "s", "b", base::Time::FromUnix(0)));
    EXPECT_TRUE(lines[4].ends_with(c.domain)) << c.from << ": " << lines[4];
  }
  // A negative offset with a half hour: midnight UTC less 5:30 falls on the day before.
  EXPECT_EQ(MailDate(base::Time::FromUnix(0, 0, -(5 * 3600 + 30 * 60))), "Wed, 31 Dec 1969 18:30:00 -0530");
}

TEST(EncodeSubject, Table) {
  const std::string viet = "M\xE1\xBA\xA5t \xC4\x91i\xE1\xBB\x87n";  // "Mất điện"
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"Plain ASCII subject", "Plain ASCII subject"},
      {"tab\tkept", "tabkept"},  // control characters are cleaned first
      {viet, "=?utf-8?q?M=E1=BA=A5t_=C4=91i=E1=BB=87n?="},
      {"a=b?c_d \xC3\xA9", "=?utf-8?q?a=3Db=3Fc=5Fd_=C3=A9?="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeSubject(c.in), c.want) << c.in;

  // Long texts become several words of at most 75 characters, never
  // splitting a character.
  std::string long_viet;
  // Each letter is three bytes and so nine encoded characters. A word has room for 63, which is
  // seven letters, so 30 letters fill four words and leave two for a fifth.
  for (int i = 0; i < 30; ++i) long_viet += "\xE1\xBB\x87";
  std::string enc = EncodeSubject(long_viet);
  size_t words = 0;
  size_t pos = 0;
  while (pos < enc.size()) {
    size_t sp = enc.find(' ', pos);
    std::string w = enc.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
    ++words;
    EXPECT_LE(w.size(), 75u) << w;
    EXPECT_TRUE(w.starts_with("=?utf-8?q?") && w.ends_with("?=")) << w;
    // Drops the ten characters of the opening and the two of the closing.
    std::string content = w.substr(10, w.size() - 12);
    EXPECT_EQ(content.size() % 9, 0u) << "a character was split: " << w;
    pos = sp == std::string::npos ? enc.size() : sp + 1;
  }
  EXPECT_EQ(words, 5u);
  // The subject is cut to 200 characters before encoding.
  EXPECT_EQ(EncodeSubject(std::string(250, 's')), std::string(200, 's'));
}

TEST(QuotedPrintable, Table) {
  struct Case {
    std::string in, want;
  };
  // The last two rows sit at the limit: the 76th letter moves to a new line, and so does an escape
  // that finds 74 characters before it.
  const Case cases[] = {
      {"plain", "plain"},
      {"a=b", "a=3Db"},
      {"trail \r\nx\t", "trail=20\r\nx=09"},
      {"in the middle stays", "in the middle stays"},
      {"\xC3\xA9t\xC3\xA9", "=C3=A9t=C3=A9"},
      {std::string(76, 'a'), std::string(75, 'a') + "=\r\n" + "a"},
      {std::string(74, 'a') + "=", std::string(74, 'a') + "=\r\n=3D"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedPrintable(c.in), c.want) << c.in;
  // A 200-character line: soft breaks, every line within 76 characters.
  std::string q = QuotedPrintable(std::string(200, 'x'));
  for (const auto& l : Lines(q)) EXPECT_LE(l.size(), 76u);
  // 75 + 75 + 50 characters.
  EXPECT_EQ(Lines(q).size(), 3u);
  std::string joined;
  // Taking the soft breaks out again must give the input unchanged.
  for (auto l : Lines(q)) joined += l.ends_with("=") ? l.substr(0, l.size() - 1) : l;
  EXPECT_EQ(joined, std::string(200, 'x'));
}

TEST(FormatAddress, Table) {
  struct Case {
    std::string name, addr, want;
  };
  const Case cases[] = {
      {"Orvane UPS", "ups@example.com", "\"Orvane UPS\" <ups@example.com>"},
      {"Say \"hi\"", "a@b", "\"Say \\\"hi\\\"\" <a@b>"},
      {"", "a.b@c", "<a.b@c>"},
      {"N", "a b@c", "\"N\" <\"a b\"@c>"},
      {"N", ".a@c", "\"N\" <\".a\"@c>"},
      {"N", "a..b@c", "\"N\" <\"a..b\"@c>"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatAddress(c.name, c.addr), c.want) << c.addr;
}

TEST(LocalHost, Table) {
  struct Case {
    const char* host;
    bool local;
  };
  // The whole 127 block is loopback, also inside an IPv6 address; the short form `127.1` and names
  // that merely contain localhost are not local.
  const Case cases[] = {{"localhost", true}, {"LocalHost", true},     {"127.0.0.1", true},
                        {"127.9.9.9", true}, {"::1", true},           {"::ffff:127.0.0.1", true},
                        {"10.0.0.1", false}, {"localhost.", false},   {"mail.localhost", false},
                        {"127.1", false},    {"smtp.example", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(LocalHost(c.host), c.local) << c.host;
}

}  // namespace
}  // namespace orvane::notify
