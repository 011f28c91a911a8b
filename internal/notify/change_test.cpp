/*
 * Runs one table of JSON texts through Change::ReadJson and compares the outcome with an expected
 * object. Each case starts from the same filled Change, and its want function edits a second copy
 * of that start, so a case states just the difference it expects. Refused inputs are also checked
 * for the part named and the error's prefix.
 */
#include "internal/notify/change.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::notify {
namespace {

// The change's own reader: over the current values, which stay whole on any
// error, naming the part refused.
TEST(Change, Reader) {
  // Language and one member of Reports are set beforehand so that the cases can tell keeping from
  // replacing: {} must keep both, while a reports part with hour alone must lose Daily.
  Change start;
  start.Language = "vi";
  start.Reports = ReportsChange{.Daily = true};
  struct Case {
    const char* name;
    const char* json;
    bool ok;
    std::string part;                   // the refused member, when not ok
    std::function<void(Change&)> want;  // over start
  };
  // The two port cases sit on either side of the int64_t limit: 9223372036854775807 is 2^63 - 1
  // and is read, one more is refused. Where a bad part follows good ones, the want function does
  // nothing, which requires the good language and email to be dropped too.
  const Case cases[] = {
      {"empty object keeps everything", "{}", true, "", [](Change&) {}},
      {"names ignoring letter case", R"({"LANGUAGE":"en","Email":{"HOST":"smtp.example.com"}})", true, "",
       [](Change& c) {
         c.Language = "en";
         c.Email = EmailChange{.Host = "smtp.example.com"};
       }},
      {"a part given replaces the part", R"({"reports":{"hour":7}})", true, "",
       [](Change& c) { c.Reports = ReportsChange{.Hour = 7}; }},
      {"null counts as absent, in a list as an empty text",
       R"({"language":null,"zalo":{"token":null,"recipients":["z1",null]},"email":{"port":null}})", true, "",
       [](Change& c) {
         c.Zalo = BotChange{.Recipients = std::vector<std::string>{"z1", ""}};
         c.Email = EmailChange{};
       }},
      {"the ends of the report hour, read for the check", R"({"reports":{"hour":23},"telegram":{"enabled":false}})",
       true, "",
       [](Change& c) {
         c.Reports = ReportsChange{.Hour = 23};
         c.Telegram = BotChange{.Enabled = false};
       }},
      {"a port at the most whole number", R"({"email":{"port":9223372036854775807}})", true, "",
       [](Change& c) { c.Email = EmailChange{.Port = INT64_MAX}; }},
      {"a port beyond the whole numbers", R"({"email":{"port":9223372036854775808}})", false, "email", [](Change&) {}},
      {"a number for the language", R"({"language":5})", false, "language", [](Change&) {}},
      {"a text for the recipients", R"({"email":{"to":"a@example.com"}})", false, "email", [](Change&) {}},
      {"a number among the recipient IDs", R"({"zalo":{"recipients":["z1",2]}})", false, "zalo", [](Change&) {}},
      {"a text for a switch", R"({"telegram":{"enabled":"yes"}})", false, "telegram", [](Change&) {}},
      {"a text for the hour", R"({"reports":{"hour":"8"}})", false, "reports", [](Change&) {}},
      {"a part that is no object", R"({"reports":[]})", false, "reports", [](Change&) {}},
      {"a bad part after good ones", R"({"language":"en","email":{"host":"h"},"reports":{"daily":1}})", false,
       "reports", [](Change&) {}},
      {"an unknown member in a part", R"({"email":{"host":"h","tls":true}})", false, "email", [](Change&) {}},
      {"an unknown null member in a part", R"({"zalo":{"name":null}})", false, "zalo", [](Change&) {}},
      {"an unknown member", R"({"sms":{}})", false, "", [](Change&) {}},
      {"not an object", R"(["en"])", false, "", [](Change&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Change got = start;
    // Filled beforehand so that a refusal of the whole document has to clear it: the cases
    // expecting an empty part would fail on a leftover text.
    std::string part = "stale";
    base::Error err = got.ReadJson(nlohmann::json::parse(c.json), &part);
    EXPECT_EQ(err.ok(), c.ok) << err.Text();
    if (!c.ok) {
      EXPECT_EQ(part, c.part);
      EXPECT_TRUE(err.Text().starts_with("notify: ")) << err.Text();
    }
    // Runs for refused cases too; their want functions change nothing, so got must still equal
    // start.
    Change want = start;
    c.want(want);
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
}  // namespace orvane::notify
