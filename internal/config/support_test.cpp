/*
 * Tests the support card from its single rules up to its JSON form. ValidPhone and ValidText are
 * tried on both sides of their limits, then Problem and Sanitized on whole cards, and last writing
 * and reading. Cards are given in the order name, phone, zalo, email, note.
 */
#include "internal/config/support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::config {
namespace {

TEST(Support, ValidPhone) {
  struct Case {
    std::string text;
    bool want;
  };
  // The six Arabic-Indic digits would be enough by count, but only "0" to "9" are taken as digits,
  // so their first byte is already refused.
  const Case cases[] = {
      {"+84 (28) 3822-1234", true},  // 12 digits, 18 bytes
      {"0901.234.567", true},
      {"123456", true},                      // 6 digits
      {"123456789012345", true},             // 15 digits
      {"12345", false},                      // 5 digits
      {"1234567890123456", false},           // 16 digits
      {"+1 (234) 567-890 12 34 5", true},    // 24 bytes
      {"+1 (234) 567-890 12 34 56", false},  // 25 bytes
      {"", false},
      {"090 123 456 ext", false},
      {"0901/234/567", false},
      {"09012345\n67", false},
      {"\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5", false},  // Arabic-Indic digits
  };
  for (const auto& c : cases) EXPECT_EQ(ValidPhone(c.text), c.want) << c.text;
}

TEST(Support, ValidText) {
  struct Case {
    std::string text;
    size_t max;
    bool want;
  };
  // "a\xff\xfe" counts as three characters, so it fits a max of 3 but not of 2. The NUL is
  // appended as a string of its own because a plain literal would end before it.
  const Case cases[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"abcd", 3, false},
      {"Điện", 4, true},       // four characters, six bytes
      {"a\xff\xfe", 3, true},  // a byte that is not UTF-8 counts as one
      {"a\xff\xfe", 2, false},
      {"line\nbreak", 80, false},
      {"tab\there", 80, false},
      {"del\x7f", 80, false},
      {"nul" + std::string(1, '\0'), 80, false},
      {"sep\u2028", 80, true},  // only the C0 controls and DEL are refused
  };
  for (const auto& c : cases) EXPECT_EQ(ValidText(c.text, c.max), c.want) << c.text;
}

TEST(Support, Problem) {
  struct Case {
    const char* name;
    Support s;
    std::string want;
  };
  // One text exactly at each limit and one a single character over it, in ASCII so that bytes and
  // characters agree.
  const std::string name80(80, 'n'), name81(81, 'n'), note300(300, 'x'), note301(301, 'x');
  // With phone and note both bad, the phone is named because it is checked first.
  const Case cases[] = {
      {"empty card", {}, ""},
      {"full card", {name80, "+84 28 3822 1234", "0901234567", "a@b.vn", note300}, ""},
      {"name too long", {name81, "", "", "", ""}, "name"},
      {"name with a tab", {"a\tb", "", "", "", ""}, "name"},
      {"phone and note both bad", {"ok", "12345", "", "", "x\ny"}, "phone"},
      {"zalo", {"", "", "zalo-me", "", ""}, "zalo"},
      {"email", {"", "", "", "not an address", ""}, "email"},
      {"two addresses", {"", "", "", "a@b.vn,c@d.vn", ""}, "email"},
      {"note too long", {"", "", "", "", note301}, "note"},
      {"note with a line break", {"", "", "", "", "a\nb"}, "note"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.s.Problem(), c.want) << c.name;
}

TEST(Support, TrimmedAndSanitized) {
  const std::string name80(80, 'n');
  struct Case {
    const char* name;
    Support in, want;
  };
  // The first name has 83 characters with its two spaces and the ideographic space U+3000, so it
  // is kept only because trimming comes before the length check.
  const Case cases[] = {
      {"name of 80 with spaces around is kept", {"  " + name80 + "\u3000", "", "", "", ""}, {name80, "", "", "", ""}},
      {"name of 81 is emptied", {std::string(81, 'n'), "0901234567", "", "", ""}, {"", "0901234567", "", "", ""}},
      {"note with a line break is emptied", {"Minh", "", "", "", "a\nb"}, {"Minh", "", "", "", ""}},
      {"a break at the ends is trimmed, not fatal", {"Minh", "", "", "", "\n hello \t"}, {"Minh", "", "", "", "hello"}},
      {"every bad field emptied", {"a\tb", "12345", "x", "bad", "c\nd"}, {"", "", "", "", ""}},
      {"trimmed phone becomes valid", {"", " 0901 234 567 ", "", "", ""}, {"", "0901 234 567", "", "", ""}},
  };
  for (const auto& c : cases) {
    Support got = c.in.Sanitized();
    EXPECT_EQ(got, c.want) << c.name;
    // Holds even for the card with five bad fields, which takes a pass of the loop for each.
    EXPECT_EQ(got.Problem(), "") << c.name;
  }
  // U+00A0, the no-break space, counts as white space too.
  EXPECT_EQ((Support{" a ", "\t1\n", "\u00a0z", " e ", "n "}).Trimmed(), (Support{"a", "1", "z", "e", "n"}));
}

TEST(Support, Json) {
  base::JsonWriter w;
  Support{"A & B", "1", "2", "3", "<4>"}.WriteJson(w);
  EXPECT_EQ(w.Text(), R"({"name":"A \u0026 B","phone":"1","zalo":"2","email":"3","note":"\u003c4\u003e"})");
  Support s{"keep", "", "", "", ""};
  // "Phone" is matched ignoring case, and the null note counts as absent. The steps below go on
  // with the card this one leaves.
  EXPECT_TRUE(s.ReadJson(nlohmann::json::parse(R"({"Phone":"0901234567","note":null})")).ok());
  EXPECT_EQ(s, (Support{"keep", "0901234567", "", "", ""}));
  EXPECT_FALSE(s.ReadJson(nlohmann::json::parse(R"({"name":"x","web":"y"})")).ok());
  // The same text that was refused above is now applied, with "web" passed over.
  EXPECT_TRUE(s.ReadJson(nlohmann::json::parse(R"({"name":"x","web":"y"})"), base::Unknown::Ignore).ok());
  EXPECT_EQ(s.Name, "x");
  // Ignore covers unknown names, not wrong types: the number refuses the whole change, so the good
  // name "y" is not taken either.
  EXPECT_FALSE(s.ReadJson(nlohmann::json::parse(R"({"name":"y","zalo":5})"), base::Unknown::Ignore).ok());
  EXPECT_EQ(s.Name, "x");
}

}  // namespace
}  // namespace orvane::config
