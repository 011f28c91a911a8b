/*
 * Checks the rules of the notification settings with tables of inputs and expected results: what
 * Sanitized repairs, drops or switches off, what the validators accept, how Clean treats text, and
 * how settings go to JSON and back. The tables run in loops whose failure messages carry the row's
 * name or input, so a failing row can be found from the output. The tests share no state: each
 * builds its own Settings, and a row sets only the fields it is about.
 */
#include "internal/notify/settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::notify {
namespace {

// Only the Telegram group is filled in; the rest keeps its defaults.
Settings WithBots(std::vector<Recipient> list, bool enabled = true) {
  Settings s;
  s.Telegram.Enabled = enabled;
  s.Telegram.Recipients = std::move(list);
  return s;
}

// An invalid value falls back to the default instead of the nearest bound: hour 24 becomes 8, not
// 23, and port 70000 becomes 587, not 65535. The fields are judged separately, so in the last row
// hour 12 survives beside a bad language and port.
TEST(Sanitized, ScalarBounds) {
  struct Case {
    std::string language;
    int64_t hour, port;
    std::string want_language;
    int64_t want_hour, want_port;
  };
  const Case cases[] = {
      {"en", 0, 1, "en", 0, 1},        {"vi", 23, 65535, "vi", 23, 65535}, {"EN", 24, 0, "vi", 8, 587},
      {"fr", -1, 70000, "vi", 8, 587}, {"", 12, -5, "vi", 12, 587},
  };
  for (const auto& c : cases) {
    Settings s;
    s.Language = c.language;
    s.Reports.Hour = c.hour;
    // Set to show that replacing the hour leaves the rest of the group alone.
    s.Reports.Daily = true;
    s.Email.Port = c.port;
    Settings got = s.Sanitized();
    EXPECT_EQ(got.Language, c.want_language) << c.language;
    EXPECT_EQ(got.Reports.Hour, c.want_hour) << c.hour;
    EXPECT_TRUE(got.Reports.Daily);
    EXPECT_EQ(got.Email.Port, c.want_port) << c.port;
  }
}

// The literal values are checked as well, because the first comparison would hold for any valid
// defaults.
TEST(Sanitized, DefaultIsAFixedPoint) {
  EXPECT_EQ(Default().Sanitized(), Default());
  Settings d = Default();
  EXPECT_EQ(d.Language, "vi");
  EXPECT_EQ(d.Email.Port, 587);
  EXPECT_EQ(d.Reports.Hour, 8);
  EXPECT_FALSE(d.Zalo.Enabled || d.Telegram.Enabled || d.Email.Enabled || d.Reports.Daily || d.Reports.Monthly);
}

TEST(Sanitized, Recipients) {
  struct Case {
    const char* name;
    std::vector<Recipient> in;
    std::vector<Recipient> want;
    bool want_enabled;
  };
  const std::string long_id(130, '7');
  // The 80th character takes three bytes, so the expected name is 82 bytes long; a cut after 80
  // bytes would split the letter.
  const std::string long_name = std::string(79, 'n') + "\xE1\xBB\x87" + "tail";  // "ệ" is the 80th character
  // Of two equal ids the first entry stays with its own name: " 5 " becomes "5" and is dropped,
  // leaving "a". The limit of five counts only what survives, and a channel left with no recipient
  // goes off although WithBots switched it on.
  const Case cases[] = {
      {"six distinct keep the first five",
       {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}, {"6", ""}},
       {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}},
       true},
      {"ids are trimmed before comparing", {{"5", "a"}, {" 5 ", "b"}}, {{"5", "a"}}, true},
      {"a blank id is dropped and does not count", {{"  ", "x"}, {"1", "y"}}, {{"1", "y"}}, true},
      {"all dropped switches the channel off", {{"", "x"}, {" \t", "y"}}, {}, false},
      {"cleaning cuts and strips", {{long_id, "  Ann\x01 B\x7F  "}}, {{std::string(128, '7'), "Ann B"}}, true},
      {"names are cut after 80 characters", {{"9", long_name}}, {{"9", std::string(79, 'n') + "\xE1\xBB\x87"}}, true},
      {"duplicates of the same id are exact",
       {{"-100", ""}, {"-100", "again"}, {"+100", ""}},
       {{"-100", ""}, {"+100", ""}},
       true},
  };
  for (const auto& c : cases) {
    Settings got = WithBots(c.in).Sanitized();
    EXPECT_EQ(got.Telegram.Recipients, c.want) << c.name;
    EXPECT_EQ(got.Telegram.Enabled, c.want_enabled) << c.name;
  }
  // Recipients alone do not switch a channel on.
  EXPECT_FALSE(WithBots({{"1", ""}}, false).Sanitized().Telegram.Enabled);
  // The other bot follows the same rules, and an id need not be a number.
  Settings z;
  z.Zalo.Enabled = true;
  z.Zalo.Recipients = {{" abc ", ""}};
  EXPECT_EQ(z.Sanitized().Zalo.Recipients, (std::vector<Recipient>{{"abc", ""}}));
  EXPECT_TRUE(z.Sanitized().Zalo.Enabled);
}

// Whole groups are compared, so a row also pins what must stay: a bad host such as "-h" is kept as
// it is and only the switch goes off, while bad addresses are removed from the list.
TEST(Sanitized, Mail) {
  struct Case {
    const char* name;
    EmailSettings in;
    EmailSettings want;
  };
  auto mail = [](bool on, std::string host, std::string user, std::string from, std::vector<std::string> to) {
    EmailSettings m;
    m.Enabled = on;
    m.Host = std::move(host);
    m.User = std::move(user);
    m.From = std::move(from);
    m.To = std::move(to);
    return m;
  };
  // In the row of seven addresses "bad" is dropped first, then the first five of the six left are
  // kept. The Vietnamese row holds the same two letters in upper and lower case, so folding ASCII
  // alone would keep both. An empty sender is filled from the user name only if that is a valid
  // address.
  const Case cases[] = {
      {"a usable channel stays on", mail(true, " smtp.example.com ", " me ", " a@b.vn ", {" x@y.vn "}),
       mail(true, "smtp.example.com", "me", "a@b.vn", {"x@y.vn"})},
      {"addresses differing only in case keep the first",
       mail(true, "h", "", "a@b.vn", {"Boss@Example.com", "boss@example.COM", "other@example.com"}),
       mail(true, "h", "", "a@b.vn", {"Boss@Example.com", "other@example.com"})},
      {"Vietnamese letters compare without case",
       mail(true, "h", "", "a@b.vn", {"\xC4\x90\xC3\x94@x.vn", "\xC4\x91\xC3\xB4@x.vn"}),
       mail(true, "h", "", "a@b.vn", {"\xC4\x90\xC3\x94@x.vn"})},
      {"a display name is dropped and the channel goes off", mail(true, "h", "", "a@b.vn", {"Boss <boss@example.com>"}),
       mail(false, "h", "", "a@b.vn", {})},
      {"at most five addresses", mail(true, "h", "", "a@b.vn", {"1@x", "2@x", "bad", "3@x", "4@x", "5@x", "6@x"}),
       mail(true, "h", "", "a@b.vn", {"1@x", "2@x", "3@x", "4@x", "5@x"})},
      {"the user name becomes the sender", mail(true, "h", "me@b.vn", "", {"x@y"}),
       mail(true, "h", "me@b.vn", "me@b.vn", {"x@y"})},
      {"a user that is no address leaves no sender", mail(true, "h", "me", "", {"x@y"}),
       mail(false, "h", "me", "", {"x@y"})},
      {"a bad host switches off", mail(true, "-h", "", "a@b", {"x@y"}), mail(false, "-h", "", "a@b", {"x@y"})},
      {"no host switches off", mail(true, "", "", "a@b", {"x@y"}), mail(false, "", "", "a@b", {"x@y"})},
      {"off stays off", mail(false, "h", "", "a@b", {"x@y"}), mail(false, "h", "", "a@b", {"x@y"})},
  };
  for (const auto& c : cases) {
    Settings s;
    s.Email = c.in;
    EXPECT_EQ(s.Sanitized().Email, c.want) << c.name;
  }
  // The first row needs trimming, so work done in place would show in the host.
  Settings s;
  s.Email = cases[0].in;
  (void)s.Sanitized();
  EXPECT_EQ(s.Email.Host, " smtp.example.com ") << "Sanitized changed its own value";
}

TEST(Validators, Address) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The two long rows pin the limit: 64 + 1 + 189 bytes make 254, and one more is refused. A
  // domain needs no dot. Letters outside ASCII pass as valid UTF-8, while a lone 0xFF does not. CR
  // and LF must be refused because they end a line in SMTP.
  const Case cases[] = {
      {"a@b", true},
      {"first.last+tag@mail.example.com", true},
      {"o'brien!#$%&*=?^_`{|}~-@x.vn", true},
      {"ng\xC6\xB0\xE1\xBB\x9Di@v\xC3\xAD.vn", true},              // non-ASCII letters
      {std::string(64, 'a') + "@" + std::string(189, 'b'), true},  // 254 bytes
      {std::string(64, 'a') + "@" + std::string(190, 'b'), false},
      {"", false},
      {"plain", false},
      {"@b.vn", false},
      {"a@", false},
      {"a@@b", false},
      {"a@b@c", false},
      {".a@b", false},
      {"a.@b", false},
      {"a..b@c", false},
      {"a@b..c", false},
      {"a@.b", false},
      {"Boss <boss@example.com>", false},
      {"<boss@example.com>", false},
      {"\"a\"@b", false},
      {"a b@c", false},
      {"a@b (comment)", false},
      {"a(c)@b", false},
      {"a@[127.0.0.1]", false},
      {"a,b@c", false},
      {"a@b,c@d", false},
      {"a@b\r\n", false},
      {"a@b\t", false},
      {"a\\b@c", false},
      {"group:a@b;", false},
      {"a@b\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidAddress(c.text), c.ok) << c.text;
}

TEST(Validators, Host) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Colons pass only as part of an IPv6 literal, so "mail:25" fails, and so does a literal in
  // brackets. The 253-byte row has no dot, which shows that only the whole length is limited, not
  // that of a label.
  const Case cases[] = {
      {"smtp.gmail.com", true},
      {"mail-1.example.vn", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"2001:db8::1", true},
      {"a", true},
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
      {"", false},
      {"-mail.example", false},
      {".mail", false},
      {"mail server", false},
      {"mail_server", false},
      {"mail:25", false},
      {"[::1]", false},
      {"m\xC3\xA1y.vn", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidHost(c.text), c.ok) << c.text;
}

TEST(Validators, Tokens) {
  struct Case {
    std::string text;
    bool token, telegram;
  };
  // A row that passes as a Telegram token also passes as a plain one, never the other way round
  // only. The digits are counted, not converted: the 20-digit row exceeds a signed 64-bit integer
  // and still passes. The literal with \x7F is split in two because a hex escape would otherwise
  // swallow the "cdef" after it.
  const Case cases[] = {
      {"123456:ABC-def_ghi", true, true},
      {"12345678", true, false},  // no colon
      {"1234567", false, false},  // 7 characters
      {"1:abcdef", true, true},
      {"12345678901234567890:x", true, true},    // 20 digits
      {"123456789012345678901:x", true, false},  // 21 digits
      {"abc:defghijk", true, false},             // letters before the colon
      {"1234567:", true, false},                 // nothing after it
      {":12345678", true, false},
      {"12:ab/cdefg", false, false},
      {"12:ab?cdefg", false, false},
      {"12:ab#cdefg", false, false},
      {"12:ab%cdefg", false, false},
      {"12:ab\\cdefg", false, false},
      {"12:ab cdefg", false, false},
      {"12:ab\x7F"
       "cdefg",
       false, false},
      {"1:" + std::string(254, 'x'), true, true},  // 256 bytes
      {"1:" + std::string(255, 'x'), false, false},
      {"12:a:b:cdef", true, true},  // split at the first colon
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidToken(c.text), c.token) << c.text;
    EXPECT_EQ(ValidTelegramToken(c.text), c.telegram) << c.text;
  }
}

TEST(Clean, Table) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  };
  // Trimming comes before the cut, so "ab  cd" cut to 3 keeps its trailing space. Control
  // characters vanish without leaving a space, hence "abcd". A stray byte grows from one byte to
  // the three of U+FFFD, so the result can be longer than the input.
  const Case cases[] = {
      {"  hello  ", 80, "hello"},
      {"\xC2\xA0\xE3\x80\x80wide\xE3\x80\x80", 80, "wide"},  // Unicode spaces trimmed
      {"a\tb\nc\x7F"
       "d",
       80, "abcd"},
      {"abcdef", 3, "abc"},
      {"\xE1\xBA\xA1\xE1\xBA\xA1\xE1\xBA\xA1", 2, "\xE1\xBA\xA1\xE1\xBA\xA1"},  // code points, not bytes
      {"ab  cd", 3, "ab "},                                                     // no trimming after the cut
      {"x\xFFy", 80, "x\xEF\xBF\xBDy"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.text, c.max), c.want) << c.text;
}

TEST(Settings, BotTokenKeyAndSecrets) {
  Settings s;
  // Stops the test here on null, since the next line writes through the pointer.
  ASSERT_NE(s.Bot("zalo"), nullptr);
  s.Bot("zalo")->Enabled = true;
  EXPECT_TRUE(s.Zalo.Enabled);
  // Bot points into s itself, so the new entry must show in s.Telegram.
  s.Bot("telegram")->Recipients.push_back({"1", ""});
  EXPECT_EQ(s.Telegram.Recipients.size(), 1u);
  EXPECT_EQ(s.Bot("email"), nullptr);
  EXPECT_EQ(s.Bot("Zalo"), nullptr);
  EXPECT_EQ(TokenKey("zalo"), "zaloToken");
  EXPECT_EQ(TokenKey("telegram"), "telegramToken");
  EXPECT_EQ(TokenKey("email"), "");
  // An unknown key is ignored, and the missing zaloToken reads as empty.
  Secrets got = SecretsFrom({{"telegramToken", "t"}, {"mailPassword", "p"}, {"remoteKey", "k"}});
  EXPECT_EQ(got, (Secrets{"", "t", "p"}));
}

TEST(SettingsJson, WritesInOrderAndReadsBack) {
  Settings s;
  s.Language = "en";
  s.Telegram.Enabled = true;
  s.Telegram.Recipients = {{"-1001", "Ops <team>"}, {"42", ""}};
  s.Email.Enabled = true;
  s.Email.Host = "smtp.example.com";
  s.Email.Port = 465;
  s.Email.User = "me@example.com";
  s.Email.From = "me@example.com";
  s.Email.To = {"a@example.com"};
  s.Reports.Daily = true;
  s.Reports.Hour = 7;
  base::JsonWriter w;
  s.WriteJson(w);
  // Comparing the whole text pins the order of members and what is left out: no recipients for
  // zalo, no name for "42". The angle brackets are expected as six-character escapes, which the
  // raw string holds literally.
  EXPECT_EQ(w.Text(),
            R"({"language":"en","zalo":{"enabled":false},"telegram":{"enabled":true,"recipients":[{"id":"-1001",)"
            R"("name":"Ops \u003cteam\u003e"},{"id":"42"}]},"email":{"enabled":true,"host":"smtp.example.com",)"
            R"("port":465,"user":"me@example.com","from":"me@example.com","to":["a@example.com"]},)"
            R"("reports":{"daily":true,"monthly":false,"hour":7}})");
  // Starts from defaults, whose lists are empty, so lists left out of the text still come back
  // equal.
  Settings back;
  ASSERT_FALSE(back.ReadJson(nlohmann::json::parse(w.Text())));
  EXPECT_EQ(back, s);

  base::JsonWriter d;
  Default().WriteJson(d);
  EXPECT_EQ(d.Text(),
            R"({"language":"vi","zalo":{"enabled":false},"telegram":{"enabled":false},"email":{"enabled":false,)"
            R"("host":"","port":587,"user":"","from":""},"reports":{"daily":false,"monthly":false,"hour":8}})");
}

TEST(SettingsJson, ReadsOverCurrentValues) {
  Settings s = Default();
  // Both spellings of the language carry the same value, so the result does not depend on which
  // one is taken. The null members and the unknown ones must change nothing, and names inside the
  // groups also match without regard to case.
  auto err = s.ReadJson(
      nlohmann::json::parse(R"({"LANGUAGE":"en","language":"en","telegram":null,"zalo":{"Recipients":[{"ID":"7"}]},)"
                            R"("email":{"port":2525,"to":null,"extra":1},"reports":{"hour":9},"future":{"x":1}})"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(s.Language, "en");
  EXPECT_EQ(s.Zalo.Recipients, (std::vector<Recipient>{{"7", ""}}));
  EXPECT_FALSE(s.Zalo.Enabled);
  EXPECT_EQ(s.Email.Port, 2525);
  EXPECT_EQ(s.Email.Host, "");
  EXPECT_EQ(s.Reports.Hour, 9);
  EXPECT_FALSE(s.Reports.Daily);

  // A given list replaces the one held.
  ASSERT_FALSE(s.ReadJson(nlohmann::json::parse(R"({"zalo":{"recipients":[]}})")));
  // The list held "7" from the first read, so an empty array clears where null or an absent member
  // would keep.
  EXPECT_TRUE(s.Zalo.Recipients.empty());
}

TEST(SettingsJson, WrongTypesAreRefusedWithoutChange) {
  // 587.0 is refused although its value is whole, because it is written as a floating-point
  // number. 9223372036854775808 is 2^63, one more than int64_t can hold.
  const char* bad[] = {
      R"({"language":1})",
      R"({"zalo":{"enabled":"yes"}})",
      R"({"zalo":[]})",
      R"({"telegram":{"recipients":{"id":"1"}}})",
      R"({"telegram":{"recipients":[{"id":5}]}})",
      R"({"email":{"port":587.0}})",
      R"({"email":{"port":"587"}})",
      R"({"email":{"port":9223372036854775808}})",
      R"({"email":{"to":"a@b"}})",
      R"({"email":{"to":[1]}})",
      R"({"reports":{"hour":true}})",
      R"({"reports":{"daily":1}})",
      R"([])",
  };
  for (const char* text : bad) {
    Settings s = Default();
    // Values other than the defaults, so a failed read that reset the settings would be noticed
    // too.
    s.Language = "en";
    s.Email.Host = "keep";
    Settings before = s;
    EXPECT_TRUE(s.ReadJson(nlohmann::json::parse(text))) << text;
    EXPECT_EQ(s, before) << text;
  }
}

}  // namespace
}  // namespace orvane::notify
