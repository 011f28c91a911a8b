/*
 * Checks the subject, body and late line that Render makes of a notice. Exact texts are compared
 * against a frozen catalog, so they test choice, order, rounding and filling apart from the app's
 * current wording. The built-in catalogs are then run over a broad set of notices in both
 * languages, looking for unfilled placeholders and bare keys rather than exact words. Notices
 * start from Make, which fixes the time, and the expected clock times hold in a +07:00 local zone,
 * so the zone has to be pinned before the first test runs.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "internal/notify/catalog.h"
#include "tests/peers/os.h"

namespace orvane::notify {
namespace {

using agent::Notice;
using std::chrono::seconds;

// Render prints times in the local zone, so without a fixed one 08:15 in the expected texts would
// depend on the machine.
class VietnamZone : public ::testing::Environment {
 public:
  void SetUp() override {
    peers::os::PinZone();
  }
};
// Registered while globals are initialised, so SetUp runs before the first test. GoogleTest takes
// ownership of the object and deletes it; the pointer is kept just to have a declaration that
// makes the call.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new VietnamZone);

// Meant for literals in this test: the parsed result is dereferenced unchecked, so the text must
// be a valid timestamp.
base::Time At(std::string_view rfc3339) { return *base::ParseRFC3339(rfc3339); }

// The texts as they stood when these goldens were written, so that a
// rewording of the web app's catalogs does not move them.
const Catalog& Frozen() {
  // Loaded once, on the first call. A failed load is reported in the test that happens to call
  // first, and the empty catalog returned then makes the text comparisons fail as well, without a
  // crash.
  static const Catalog c = [] {
    auto got = LoadCatalog(*webfile::Folder(ORVANE_TESTDATA));
    EXPECT_TRUE(got.has_value()) << got.error().Text();
    return got.value_or(Catalog{});
  }();
  return c;
}

// The catalogs built into the program, loaded once and shared by the tests. Unlike Frozen, their
// wording may change, so no test here should spell out a text taken from them.
const Catalog& Real() {
  static const Catalog c = *LoadCatalog(*webfile::BuiltIn());
  return c;
}

// The common start of the notices below: 08:15 on 5 March 2024 at +07:00, which gives "08:15" and
// "05/03" in most late lines. A charge of -1 means unknown, so a test that wants a percentage must
// set it.
Notice Make(agent::Kind kind) {
  Notice n;
  n.Kind = kind;
  n.Time = At("2024-03-05T08:15:00+07:00");
  n.Charge = -1;
  return n;
}

// Each case compares all three rendered parts as whole strings, so a changed order of sentences, a
// lost space or a wrong separator shows up as well as a wrong number.
TEST(Render, Goldens) {
  struct Case {
    std::string name, lang;
    bool demo;
    Notice n;
    Rendered want;
  };
  std::vector<Case> cases;
  {
    Notice n = Make(agent::Kind::Outage);
    n.Charge = 85;
    // 300 s is a whole number of minutes and stays 5 minutes. The dry-run sentence must come last,
    // after the request to save work.
    n.Seconds = 300;
    n.Action = "shutdown";
    n.DryRun = true;
    cases.push_back({"outage en",
                     "en",
                     false,
                     n,
                     {"[Orvane UPS] may-1: Power outage",
                      "may-1: Mains power went out at 08:15; the UPS is running on battery (85% charged). Unless power "
                      "returns, the computer will shut down in about 5 minutes. Save your work. Dry run is on: the "
                      "computer will not really shut down.",
                      "(Sent late: this happened at 08:15 on 05/03.)"}});
    // The same notice again, so the two languages are compared on equal data.
    cases.push_back({"outage vi",
                     "vi",
                     false,
                     n,
                     {"[Orvane UPS] may-1: Mất điện",
                      "may-1: Mất điện lưới lúc 08:15, UPS đang chạy bằng ắc quy (còn 85%). Nếu điện chưa có lại, máy "
                      "tính sẽ tự tắt sau khoảng 5 phút. Hãy lưu công việc. Đang chạy thử: máy tính sẽ không tắt thật.",
                      "(Gửi trễ: việc này xảy ra lúc 08:15 ngày 05/03.)"}});
  }
  {
    Notice n = Make(agent::Kind::Countdown);
    n.Reason = "battery_low";
    // A countdown keeps its seconds: 90 s must read 1 minute 30 seconds, where the nearest-minute
    // rule would have made it 2 minutes.
    n.Seconds = 90;
    n.Action = "hibernate";
    // A cut delay above zero adds the second sentence, with the number put in as it is, in
    // minutes.
    n.CutDelay = 2;
    cases.push_back(
        {"countdown vi",
         "vi",
         false,
         n,
         {"[Orvane UPS] may-1: Đếm ngược tắt máy",
          "may-1: Ắc quy UPS sắp cạn: máy tính sẽ tự ngủ đông sau 1 phút 30 giây. UPS sẽ ngắt điện đầu ra 2 "
          "phút sau khi máy tắt.",
          "(Gửi trễ: việc này xảy ra lúc 08:15 ngày 05/03.)"}});
  }
  {
    Notice n = Make(agent::Kind::Report);
    agent::Report r;
    r.From = At("2024-03-04T00:00:00+07:00");
    r.To = At("2024-03-05T00:00:00+07:00");
    r.Outages = 2;
    // Two sides of the half minute: 130 s gives (130 + 30) / 60 = 2 minutes, and 89 s gives (89 +
    // 30) / 60 = 1 minute.
    r.Out = seconds(130);
    r.Longest = seconds(89);
    // Rounded to the nearest volt, these give 198 and 242; cutting off the fraction would give 241
    // for the second.
    r.MinIn = 198.4;
    r.MaxIn = 241.6;
    r.Readings = 2880;
    // One count of one and one of several, so a single line shows both plural forms, "once" and "3
    // times".
    r.Alerts = {{"input_low", 1}, {"avr", 3}};
    r.Tests = 1;
    r.LowCell = 2.05;
    r.Shutdowns = 1;
    n.Report = r;
    cases.push_back({"daily report en",
                     "en",
                     false,
                     n,
                     {"[Orvane UPS] may-1: Report",
                      "may-1: Report for 04/03/2024:\n2 power outages, 2 minutes in all; the longest lasted 1 minute.\n"
                      "Mains voltage from 198 V to 242 V.\nAlerts: Low voltage (once), Voltage correction (3 times).\n"
                      "One battery test; lowest 2.05 V per cell.\nThe computer was shut down once to protect it.",
                      "(Sent late: this happened at 08:15 on 05/03.)"}});
    // The report is changed in place, so the outage time, voltages and alerts of the daily case
    // carry over. The heading now takes month and year from From.
    r.Monthly = true;
    r.From = At("2024-02-01T00:00:00+07:00");
    r.Tests = 3;
    // With no cell voltage the tests line must switch to the text that leaves it out.
    r.LowCell = 0;
    r.Shutdowns = 2;
    r.Outages = 1;
    n.Report = r;
    cases.push_back({"monthly report vi",
                     "vi",
                     false,
                     n,
                     {"[Orvane UPS] may-1: Báo cáo",
                      "may-1: Báo cáo tháng 02/2024:\n1 lần mất điện, tổng cộng 2 phút; lần lâu nhất 1 phút.\n"
                      "Điện áp lưới từ 198 V đến 242 V.\nCảnh báo: Điện áp thấp (1 lần), Ổn áp (3 lần).\n"
                      "3 lần thử ắc quy.\nĐã tự tắt máy tính 2 lần để bảo vệ.",
                      "(Gửi trễ: việc này xảy ra lúc 08:15 ngày 05/03.)"}});
  }
  {
    Notice n = Make(agent::Kind::Reminder);
    // One day ahead picks the "tomorrow" form. All three contact fields are set, so the order and
    // commas of the contact line are checked; the 36 months play no part in a warranty text.
    n.Reminder = agent::Reminder{"ups_warranty", At("2024-03-06T00:00:00+07:00"), 1, 36,
                                 agent::Dealer{"Minh Phát", "0901234567", "0907654321"}};
    cases.push_back({"reminder en",
                     "en",
                     false,
                     n,
                     {"[Orvane UPS] may-1: UPS warranty ending",
                      "may-1: The UPS warranty ends tomorrow, 06/03/2024. Contact: Minh Phát, phone 0901234567, Zalo "
                      "0907654321.",
                      "(Sent late: this happened at 08:15 on 05/03.)"}});
  }
  {
    Notice n = Make(agent::Kind::Alert);
    // The count 3.7 is cut to 3, not rounded to 4, while 95 s gives (95 + 30) / 60 = 2 minutes.
    // The limits are zero because this text does not use them.
    n.Alert = agent::Alert{"avr", 3.7, 0, 0, seconds(95), false};
    cases.push_back(
        {"avr alert en",
         "en",
         false,
         n,
         {"[Orvane UPS] may-1: Frequent voltage correction",
          "may-1: By 08:15 the UPS had to correct the mains voltage 3 times in 24 hours; the longest lasted "
          "2 minutes. Have the mains supply checked by an electrician.",
          "(Sent late: this happened at 08:15 on 05/03.)"}});
    // The expected text is put together from the frozen catalog itself, so this case checks which
    // texts are used, their order (alert, fixed, mains) and the numbers: 187.46 with one decimal
    // and a Vietnamese comma is 187,5.
    n.Alert = agent::Alert{"input_low", 187.46, 198, 242, {}, true};
    cases.push_back(
        {"fixed low voltage vi",
         "vi",
         false,
         n,
         {"[Orvane UPS] may-1: " + Frozen().text("vi", "notify.subject.alert.input_low"),
          "may-1: " +
              Frozen().text("vi", "notify.msg.alert.input_low",
                            {{"time", "08:15"}, {"v", "187,5"}, {"low", "198"}, {"high", "242"}}) +
              " " + Frozen().text("vi", "notify.msg.alert.fixed") + " " + Frozen().text("vi", "notify.msg.alert.mains"),
          "(Gửi trễ: việc này xảy ra lúc 08:15 ngày 05/03.)"}});
  }
  {
    // Goes through Render's default branch. The demonstration marker must stand before the host in
    // subject and body and be absent from the late line.
    Notice n = Make(agent::Kind::Test);
    cases.push_back({"test en, demonstration",
                     "en",
                     true,
                     n,
                     {"[Orvane UPS] [Demo] may-1: Test message",
                      "[Demo] may-1: This is a test message from Orvane UPS. Notifications are working.",
                      "(Sent late: this happened at 08:15 on 05/03.)"}});
  }
  {
    Notice n = Make(agent::Kind::LinkLost);
    // Five minutes before the notice's time, so the body (08:10) and the late line (08:15) show
    // which field each one reads.
    n.Since = At("2024-03-05T08:10:00+07:00");
    n.Reason = "busy";
    cases.push_back({"link lost en: the time it went down",
                     "en",
                     false,
                     n,
                     {"[Orvane UPS] may-1: UPS not answering",
                      "may-1: The UPS has not answered since 08:10. Another program is holding the UPS.",
                      "(Sent late: this happened at 08:15 on 05/03.)"}});
  }
  for (const auto& c : cases) {
    // The host is the same for all cases, so the prefix differs by the demonstration marker alone.
    Rendered got = Render(Frozen(), c.lang, "may-1", c.demo, c.n);
    EXPECT_EQ(got.Subject, c.want.Subject) << c.name;
    EXPECT_EQ(got.Body, c.want.Body) << c.name;
    EXPECT_EQ(got.Late, c.want.Late) << c.name;
  }
}

// One notice of every kind and every branch of its text.
std::vector<std::pair<std::string, Notice>> EveryKind() {
  // Labels need not be unique; they serve just to tell which notice failed. A new kind or reason
  // has to be added here by hand, or the catalog test will not see its texts.
  std::vector<std::pair<std::string, Notice>> out;
  auto add = [&](std::string label, Notice n) { out.emplace_back(std::move(label), std::move(n)); };
  for (const char* action : {"shutdown", "hibernate", "none"}) {
    // The three values reach different texts: 0 s has no timer, 45 s stays in seconds, 600 s is 10
    // minutes. They also vary the rest, as 45 s goes with an unknown charge and 600 s with a dry
    // run.
    for (int64_t s : {0, 45, 600}) {
      Notice n = Make(agent::Kind::Outage);
      n.Action = action;
      n.Seconds = s;
      n.Charge = s == 45 ? -1 : 70;
      n.DryRun = s == 600;
      add(std::string("outage ") + action + " " + std::to_string(s), n);
    }
  }
  // Each reason has its own catalog key, so each one is listed. The cut delay and dry run are set
  // throughout to bring in their sentences too.
  for (const char* reason : {"on_battery_timeout", "battery_low", "link_lost", "manual", "schedule"}) {
    for (const char* action : {"shutdown", "hibernate"}) {
      Notice n = Make(agent::Kind::Countdown);
      n.Reason = reason;
      n.Action = action;
      n.Seconds = 60;
      n.CutDelay = 3;
      n.DryRun = true;
      add(std::string("countdown ") + reason + " " + action, n);
    }
  }
  for (const char* reason : {"postponed", "protection_off", "link_back"}) {
    Notice n = Make(agent::Kind::Held);
    n.Reason = reason;
    add(std::string("held ") + reason, n);
  }
  for (bool cancelled : {false, true}) {
    Notice n = Make(agent::Kind::Restored);
    // 754 s gives (754 + 30) / 60 = 13 minutes.
    n.Outage = seconds(754);
    n.Cancelled = cancelled;
    add("restored", n);
  }
  // An empty reason must give the first sentence alone, without asking the catalog for a key that
  // ends in a dot.
  for (const char* reason : {"", "busy", "not_found"}) {
    Notice n = Make(agent::Kind::LinkLost);
    n.Since = n.Time.Add(-std::chrono::minutes(5));
    n.Reason = reason;
    add(std::string("link_lost ") + reason, n);
  }
  for (const char* action : {"shutdown", "hibernate"}) {
    Notice n = Make(agent::Kind::Back);
    n.Action = action;
    n.Since = n.Time.Add(-std::chrono::hours(2));
    add(std::string("back ") + action, n);
    // Back and ActionFailed both choose their text by the action, so they share the loop.
    Notice f = Make(agent::Kind::ActionFailed);
    f.Action = action;
    add(std::string("action_failed ") + action, f);
  }
  // The kinds that Render sends to its default branch, where the kind's own text is the message
  // key.
  for (agent::Kind k : {agent::Kind::BatteryLow, agent::Kind::Fault, agent::Kind::LinkBack, agent::Kind::Flapping,
                               agent::Kind::Test, agent::Kind::Paired}) {
    add(std::string(agent::KindText(k)), Make(k));
  }
  for (const char* kind : {"input_low", "input_high", "frequency", "avr", "overload", "temperature"}) {
    for (bool fixed : {false, true}) {
      Notice n = Make(agent::Kind::Alert);
      // For "avr" the value is a count, and 1.0 picks the singular form. The same 50.25 does for
      // the others, since this set is checked for missing texts and not for sensible readings.
      n.Alert = agent::Alert{kind, std::string(kind) == "avr" ? 1.0 : 50.25, 198, 242, seconds(40), fixed};
      add(std::string("alert ") + kind, n);
    }
  }
  {
    Notice n = Make(agent::Kind::Report);
    agent::Report r;
    r.From = At("2024-03-04T00:00:00+07:00");
    // Added before n.Report is set, so this notice has no payload and Render falls back to an
    // empty report.
    add("report with nothing", n);
    r.Readings = 10;
    n.Report = r;
    add("report, rows only", n);
    // Counts of one, to reach the singular form of each text; 61 s gives 1 minute.
    r.Outages = 1;
    r.Out = r.Longest = seconds(61);
    r.MinIn = 200;
    r.MaxIn = 230;
    r.Tests = 1;
    r.Shutdowns = 1;
    for (const char* kind : {"input_low", "input_high", "frequency", "avr", "overload", "temperature"}) {
      r.Alerts.push_back({kind, 1});
    }
    n.Report = r;
    add("report, one of each", n);
    // The same report with larger counts and a cell voltage, which reaches the plural forms, the
    // monthly heading and the tests text that quotes volts.
    r.Monthly = true;
    r.Outages = 4;
    r.Tests = 2;
    r.LowCell = 1.95;
    r.Shutdowns = 3;
    for (auto& a : r.Alerts) a.N = 2;
    n.Report = r;
    add("report, several of each", n);
  }
  for (const char* kind : {"ups_warranty", "battery_warranty", "battery_replace"}) {
    // One day goes without a dealer and thirty with a full one, so the contact line is seen both
    // left out and complete. "battery_replace" quotes the months and ignores the days.
    for (int64_t days : {1, 30}) {
      Notice n = Make(agent::Kind::Reminder);
      n.Reminder = agent::Reminder{kind, At("2024-04-04T00:00:00+07:00"), days, 36,
                                   days == 1 ? agent::Dealer{} : agent::Dealer{"Shop", "0901", "0902"}};
      add(std::string("reminder ") + kind, n);
    }
  }
  return out;
}

// A placeholder left unfilled ("{name}") or a key shown for a missing text.
bool Leftover(std::string_view text) {
  for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    // Needs at least one letter from a to z between the braces, so "{}", "{X}" and a brace left
    // open at the end do not count as placeholders.
    size_t close = open + 1;
    while (close < text.size() && text[close] >= 'a' && text[close] <= 'z') ++close;
    if (close > open + 1 && close < text.size() && text[close] == '}') return true;
  }
  // The catalog gives back the key itself when a text is missing, so a piece of a key in the
  // output betrays the gap.
  for (std::string_view key : {"notify.msg.", "notify.subject.", "dur.hour", "dur.min", "dur.sec", "alert.name."}) {
    if (text.find(key) != std::string_view::npos) return true;
  }
  return false;
}

// With the real catalogs every kind finds all its texts and fills every
// placeholder, in both languages.
TEST(Render, EveryKindFindsItsTextsInBothLanguages) {
  for (const char* lang : {"vi", "en"}) {
    for (const auto& [label, n] : EveryKind()) {
      for (bool demo : {false, true}) {
        Rendered r = Render(Real(), lang, "PC", demo, n);
        // The part's name travels with its text just for the failure message.
        for (const auto& [part, text] : {std::pair{"subject", r.Subject}, {"body", r.Body}, {"late", r.Late}}) {
          EXPECT_FALSE(Leftover(text)) << lang << " " << label << " " << part << ": " << text;
        }
        // The marker is read from the same catalog as the rendered text, so a rewording does not
        // break this check; the place of the marker and host is what matters.
        EXPECT_TRUE(r.Subject.starts_with(demo ? "[Orvane UPS] " + Real().text(lang, "notify.msg.demo") + " PC: "
                                               : "[Orvane UPS] PC: "))
            << r.Subject;
        EXPECT_TRUE(r.Body.starts_with(demo ? Real().text(lang, "notify.msg.demo") + " PC: " : "PC: ")) << r.Body;
        // The late line must not repeat the host.
        EXPECT_EQ(r.Late.find("PC"), std::string::npos) << r.Late;
        // Line breaks belong to reports and to no other kind. A report has at least its heading,
        // outage and mains lines, so a break must be there even with no data.
        EXPECT_EQ(r.Body.find('\n') != std::string::npos, n.Kind == agent::Kind::Report) << label;
      }
    }
  }
}

// Guards the catalog test above, which would pass without checking anything if Leftover stopped
// finding what it looks for.
TEST(Render, LeftoverFinder) {
  EXPECT_TRUE(Leftover("at {time}"));
  EXPECT_TRUE(Leftover("PC: notify.msg.countdown.bogus"));
  EXPECT_TRUE(Leftover("1 dur.min.other"));
  // Near misses: empty braces, a capital letter and an unclosed brace.
  EXPECT_FALSE(Leftover("a {} b {X} c {"));
  EXPECT_FALSE(Leftover("PC: all fine."));
}

TEST(Render, Rules) {
  // Host "h" and the frozen texts throughout, so the cases below spell out just the notice and the
  // sentence.
  auto body = [](const Notice& n, std::string lang = "en") { return Render(Frozen(), lang, "h", false, n).Body; };
  // The nearest-minute rule for outages; countdowns stay exact.
  const std::pair<int64_t, std::string> outages[] = {
      {59, "59 seconds"}, {89, "1 minute"}, {90, "2 minutes"}, {3629, "1 hour"}, {3630, "1 hour 1 minute"}};
  for (const auto& [s, want] : outages) {
    Notice n = Make(agent::Kind::Restored);
    // The extra 999 ms shows that the fraction is dropped before rounding: 59.999 s must stay 59
    // seconds and not become 1 minute. At the hour, 3629 s gives 60 minutes and 3630 s gives 61.
    n.Outage = seconds(s) + std::chrono::milliseconds(999);
    EXPECT_EQ(body(n), "h: Mains power returned at 08:15 after " + want + ".") << s;
  }
  {
    Notice n = Make(agent::Kind::Countdown);
    n.Reason = "manual";
    n.Action = "shutdown";
    n.Seconds = 90;
    n.DryRun = true;
    EXPECT_EQ(body(n),
              "h: As ordered from the dashboard, the computer will shut down in 1 minute 30 seconds. Dry run is on: "
              "the computer will not really shut down.");
    n.Action = "none";  // no real action: no dry-run line
    // There is no verb text for "none", so the key shows in the sentence. This pins down what a
    // missing text looks like, which Leftover relies on.
    EXPECT_EQ(body(n),
              "h: As ordered from the dashboard, the computer will notify.msg.verb.none in 1 minute 30 seconds.");
    // An unknown reason has no sentence at all, so the body is the prefix and the bare key.
    n.Reason = "bogus";
    EXPECT_EQ(body(n), "h: notify.msg.countdown.bogus");
  }
  {
    Notice n = Make(agent::Kind::Outage);
    n.Action = "hibernate";
    // No timer is set, so the sentence speaks of a low battery. The dry-run sentence has one
    // wording for both real actions.
    n.Seconds = 0;
    n.DryRun = true;
    EXPECT_EQ(body(n),
              "h: Mains power went out at 08:15; the UPS is running on battery. The computer will hibernate when the "
              "battery runs low. Save your work. Dry run is on: the computer will not really shut down.");
    // The dry run is still set, yet its sentence must vanish along with the action.
    n.Action = "none";
    EXPECT_EQ(body(n),
              "h: Mains power went out at 08:15; the UPS is running on battery. The computer will not shut down by "
              "itself: automatic shutdown is off.");
  }
  {
    // A report of rows only has three lines; without input voltage the
    // mains line says so.
    Notice n = Make(agent::Kind::Report);
    agent::Report r;
    r.From = At("2024-03-04T00:00:00+07:00");
    r.Readings = 1;
    n.Report = r;
    EXPECT_EQ(body(n), "h: Report for 04/03/2024:\nNo power outages.\nNo mains voltage readings.");
    // Without a payload the date comes from a zero time, hence 01/01/0001.
    n.Report.reset();
    EXPECT_EQ(body(n), "h: Report for 01/01/0001:\nNo power outages.\nNo mains voltage readings.");
  }
  {
    // No payload: an empty alert or reminder.
    Notice a = Make(agent::Kind::Alert);
    // The kind is empty, so the subject shows a key ending in a dot and the body is nothing but
    // its prefix.
    Rendered r = Render(Frozen(), "en", "h", false, a);
    EXPECT_EQ(r.Subject, "[Orvane UPS] h: notify.subject.alert.");
    EXPECT_EQ(r.Body, "h: ");
    Notice m = Make(agent::Kind::Reminder);
    // Just one contact field is set, so no comma may appear before or after it.
    m.Reminder = agent::Reminder{"battery_replace", At("2025-01-02T00:00:00+07:00"), 0, 36, {"", "", "zalo-id"}};
    EXPECT_EQ(body(m),
              "h: The battery reaches its replacement age of 36 months on 02/01/2025: plan a new one. Contact: Zalo "
              "zalo-id.");
  }
  {
    // Counts of one: English has its own text, Vietnamese says "1".
    Notice n = Make(agent::Kind::Alert);
    // 1.9 is cut to 1 and so picks the singular form; 30 s is under a minute and stays in seconds.
    n.Alert = agent::Alert{"avr", 1.9, 0, 0, seconds(30), false};
    EXPECT_EQ(body(n),
              "h: By 08:15 the UPS had to correct the mains voltage once in 24 hours, for 30 seconds. Have the mains "
              "supply checked by an electrician.");
    EXPECT_NE(body(n, "vi").find(" 1 lần"), std::string::npos) << body(n, "vi");
    // An exact half goes to the even digit: 96.5 prints as 96, not 97, and the 47.25 below as
    // 47.2, not 47.3.
    n.Alert = agent::Alert{"overload", 96.5, 0, 90, {}, false};
    EXPECT_EQ(body(n), "h: UPS overloaded: 96% at 08:15 (above 90%).");
    n.Alert = agent::Alert{"temperature", 47.25, 0, 45, {}, false};
    EXPECT_EQ(body(n), "h: UPS too hot: 47.2 °C at 08:15 (above 45 °C).");
    EXPECT_NE(body(n, "vi").find("47,2"), std::string::npos) << body(n, "vi");
  }
  {
    // A subject is never filled; the late line carries the notice's own time.
    Notice n = Make(agent::Kind::Back);
    n.Action = "shutdown";
    // Since falls on the evening before, and the body still shows its clock time without a date.
    n.Since = At("2024-03-04T23:50:00+07:00");
    n.Time = At("2024-03-05T00:20:00+07:00");
    Rendered r = Render(Frozen(), "en", "h", false, n);
    EXPECT_EQ(r.Body, "h: The computer is running again at 00:20; it shut itself down at 23:50.");
    EXPECT_EQ(r.Late, "(Sent late: this happened at 00:20 on 05/03.)");
  }
}

}  // namespace
}  // namespace orvane::notify
