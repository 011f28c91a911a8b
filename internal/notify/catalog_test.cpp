/*
 * Checks how catalogs are loaded and how texts, plurals, durations, clock times and decimals are
 * rendered. MapTree serves files from memory, so broken or missing catalogs can be tried without a
 * disk. Small supplies a catalog with known texts for the rules, while BuiltIn supplies the real
 * one for comparison. The time zone is pinned by a global environment before the first test, and
 * the expected clock times depend on it.
 */
#include "internal/notify/catalog.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "tests/peers/os.h"
#include "internal/base/wine_test.h"

namespace orvane::notify {
namespace {

// Every time in these tests is shown in Vietnam's zone (UTC+7, no summer
// time).
class VietnamZone : public ::testing::Environment {
 public:
  void SetUp() override {
    peers::os::PinZone();
  }
};
// The variable exists so that the registration runs during static initialization, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new VietnamZone);

// A tree of a few files in memory.
class MapTree final : public webfile::Tree {
 public:
  std::map<std::string, std::string, std::less<>> files;
  base::Result<webfile::FileInfo> Stat(std::string_view name) const override {
    auto it = files.find(name);
    if (it == files.end()) return base::Fail(base::Errorf("stat %s: %w", name, base::ErrNotExist));
    return webfile::FileInfo{static_cast<int64_t>(it->second.size()), {}, false};
  }
  base::Result<std::unique_ptr<webfile::File>> Open(std::string_view name) const override {
    auto it = files.find(name);
    // The Failures test expects this wording after "notify: ", and wrapping ErrNotExist is what
    // lets base::Is recognize it there.
    if (it == files.end()) return base::Fail(base::Errorf("open %s: %w", name, base::ErrNotExist));
    // The file gets its own copy of the text, so it stays valid when the map changes or the tree
    // goes away.
    return std::make_unique<Text>(it->second);
  }

 private:
  class Text final : public webfile::File {
   public:
    explicit Text(std::string s) : s_(std::move(s)) {}
    int64_t Size() const override { return static_cast<int64_t>(s_.size()); }
    base::Result<std::string> ReadAt(int64_t off, int64_t n) override {
      // substr shortens a read that runs past the end and gives an empty text at the end itself.
      // An offset beyond the size would throw, so off must lie within 0 and Size().
      return s_.substr(static_cast<size_t>(off), static_cast<size_t>(n));
    }

   private:
    std::string s_;
  };
};

// Loaded on first use and then shared by the tests, which only read it.
const Catalog& BuiltIn() {
  static const Catalog c = *LoadCatalog(*webfile::BuiltIn());
  return c;
}

TEST(LoadCatalog, BuiltInFamilies) {
  auto c = LoadCatalog(*webfile::BuiltIn());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_EQ(c->langs.size(), 2u);
  std::map<std::string, int> counts;
  for (const auto& [lang, texts] : c->langs) {
    for (const auto& [key, _] : texts) {
      for (const char* family : {"notify.msg.", "notify.subject.", "dur.", "alert.name."}) {
        // No key can start with two of these prefixes, so each one is counted at most once.
        if (key.starts_with(family)) ++counts[lang];
      }
    }
  }
  // These totals must be adjusted when a text of the four families is added or removed. They need
  // not be equal, since plural does without a ".one" text where a language has none.
  EXPECT_EQ(counts["en"], 102);
  EXPECT_EQ(counts["vi"], 91);
}

TEST(LoadCatalog, Failures) {
  const std::string good = R"({"notify.msg.test": "hi {time}"})";
  struct Case {
    std::string name;
    std::map<std::string, std::string, std::less<>> files;
    std::string want;  // the error text's beginning; empty: success
    // Set where the cause must still be found through the wrapping; null skips that check.
    const base::Error* is = nullptr;
  };
  const Case cases[] = {
      {"both good", {{"i18n/vi.json", good}, {"i18n/en.json", good}}, ""},
      {"no vi", {{"i18n/en.json", good}}, "notify: open i18n/vi.json: file does not exist", &base::ErrNotExist},
      {"no en", {{"i18n/vi.json", good}}, "notify: open i18n/en.json: file does not exist", &base::ErrNotExist},
      {"vi not json", {{"i18n/vi.json", "{"}, {"i18n/en.json", good}}, "notify: i18n/vi.json: "},
      {"en an array", {{"i18n/vi.json", good}, {"i18n/en.json", "[]"}}, "notify: i18n/en.json: "},
      {"a number", {{"i18n/vi.json", R"({"a": 1})"}, {"i18n/en.json", good}}, "notify: i18n/vi.json: "},
      {"a nested object", {{"i18n/vi.json", good}, {"i18n/en.json", R"({"a": {"b": "c"}})"}}, "notify: i18n/en.json: "},
      {"trailing data", {{"i18n/vi.json", good + " x"}, {"i18n/en.json", good}}, "notify: i18n/vi.json: "},
  };
  for (const auto& c : cases) {
    MapTree tree;
    tree.files = c.files;
    auto got = LoadCatalog(tree);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      // Both good files hold the same text, so a filled placeholder shows that the loaded catalog
      // can really be used.
      EXPECT_EQ(got->text("en", "notify.msg.test", {{"time", "08:00"}}), "hi 08:00");
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    // Only the beginning is compared, so the parser's own wording after the path may change.
    EXPECT_TRUE(got.error().Text().starts_with(c.want)) << c.name << ": " << got.error().Text();
    if (c.is) {
      EXPECT_TRUE(base::Is(got.error(), *c.is)) << c.name;
    }
  }
}

TEST(LoadCatalog, FallsBackToTheBuiltInTexts) {
  MapTree broken;
  // The English file is missing too, yet one line is logged, because loading stops at the first
  // failure and the Vietnamese file is read first.
  broken.files["i18n/vi.json"] = "not json";
  std::vector<std::string> lines;
  Catalog c = LoadCatalogOrBuiltIn(broken, [&](const std::string& l) { lines.push_back(l); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("notify: i18n/vi.json: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" (using the built-in texts)")) << lines[0];
  EXPECT_EQ(c.langs, BuiltIn().langs);

  // The second half shows the opposite case: a tree that loads keeps its own texts and logs
  // nothing.
  lines.clear();
  MapTree good;
  good.files["i18n/vi.json"] = R"({"x": "vi"})";
  good.files["i18n/en.json"] = R"({"x": "en"})";
  EXPECT_EQ(LoadCatalogOrBuiltIn(good, [&](const std::string& l) { lines.push_back(l); }).text("en", "x"), "en");
  EXPECT_TRUE(lines.empty());
}

// A small catalog that shows the rules apart from the real texts.
Catalog Small() {
  Catalog c;
  c.langs["en"] = {{"greet", "Hi {name}, {name}!"},
                   {"two", "{a}+{b}"},
                   {"chain", "{a}"},
                   {"count.one", "one {n}"},
                   {"count.other", "{n} many"},
                   {"dur.hour.one", "{n} hour"},
                   {"dur.hour.other", "{n} hours"},
                   {"dur.min.one", "{n} minute"},
                   {"dur.min.other", "{n} minutes"},
                   {"dur.sec.one", "{n} second"},
                   {"dur.sec.other", "{n} seconds"}};
  // Vietnamese has no ".one" texts here, so a count of 1 has to fall back to ".other".
  c.langs["vi"] = {{"count.other", "{n} cái"},
                   {"dur.hour.other", "{n} giờ"},
                   {"dur.min.other", "{n} phút"},
                   {"dur.sec.other", "{n} giây"}};
  return c;
}

TEST(Texts, TextPluralAndFill) {
  Catalog c = Small();
  EXPECT_EQ(c.text("en", "greet", {{"name", "Lan"}}), "Hi Lan, Lan!");
  // Without pairs the placeholders stay in the text as they are.
  EXPECT_EQ(c.text("en", "greet"), "Hi {name}, {name}!");
  EXPECT_EQ(c.text("en", "missing.key", {{"name", "x"}}), "missing.key");
  EXPECT_EQ(c.text("fr", "greet", {{"name", "x"}}), "greet");
  // Pairs apply in order: a value may hold a later placeholder.
  EXPECT_EQ(c.text("en", "chain", {{"a", "{b}"}, {"b", "B"}}), "B");
  // In the reverse order {b} is looked for before {a} has brought it in, so it remains.
  EXPECT_EQ(c.text("en", "chain", {{"b", "B"}, {"a", "{b}"}}), "{b}");
  // Covers marks that touch each other and an empty value, which simply removes its mark.
  EXPECT_EQ(fill("{a}{a}{b}", {{"a", "1"}, {"b", ""}}), "11");

  // Only exactly 1 takes the ".one" text; 0 and -1 take ".other". For the unknown language the
  // result is the full key with its suffix, not the bare "count".
  const std::tuple<std::string, int64_t, std::string> plurals[] = {
      {"en", 1, "one 1"}, {"en", 0, "0 many"}, {"en", 2, "2 many"},      {"en", -1, "-1 many"},
      {"vi", 1, "1 cái"}, {"vi", 5, "5 cái"},  {"fr", 1, "count.other"},
  };
  for (const auto& [lang, n, want] : plurals) EXPECT_EQ(c.plural(lang, "count", n), want) << lang << n;
}

TEST(Texts, Spans) {
  Catalog c = Small();
  // The rows cover each part that can drop out: 7201 skips the minutes, 3600 drops minutes and
  // seconds, and 0 keeps the seconds so that the text is not empty. The negative count is treated
  // as 0.
  const std::tuple<std::string, int64_t, std::string> cases[] = {
      {"en", 0, "0 seconds"},
      {"en", -5, "0 seconds"},
      {"en", 1, "1 second"},
      {"en", 59, "59 seconds"},
      {"en", 60, "1 minute"},
      {"en", 90, "1 minute 30 seconds"},
      {"en", 3600, "1 hour"},
      {"en", 3725, "1 hour 2 minutes 5 seconds"},
      {"en", 7201, "2 hours 1 second"},
      {"en", 86400, "24 hours"},
      {"vi", 61, "1 phút 1 giây"},
      {"vi", 0, "0 giây"},
  };
  for (const auto& [lang, s, want] : cases) EXPECT_EQ(c.span(lang, s), want) << lang << " " << s;
  // The same rules on the real texts, including a Vietnamese count of 1.
  EXPECT_EQ(BuiltIn().span("en", 61), "1 minute 1 second");
  EXPECT_EQ(BuiltIn().span("vi", 3660), "1 giờ 1 phút");
}

TEST(Texts, ClockAndDecimal) {
  // Seven hours are added to UTC, so 17:00 becomes midnight of the next day. At 16:59:59.9 the
  // seconds are cut off, not rounded up, and a time given with its own +07:00 offset stays at
  // 08:15.
  const std::pair<base::Time, std::string> clocks[] = {
      {*base::ParseRFC3339("2000-01-01T00:00:00Z"), "07:00"},
      {*base::ParseRFC3339("2024-03-05T16:59:59.9Z"), "23:59"},
      {*base::ParseRFC3339("2024-03-05T17:00:00Z"), "00:00"},
      {*base::ParseRFC3339("2024-03-05T08:15:00+07:00"), "08:15"},
  };
  for (const auto& [t, want] : clocks) {
    // Wine maps the host's zone to a Windows zone with today's offset,
    // whose rules for past years may differ.
    if (base::UnderWine() && t.Unix() < 1704067200) continue;
    EXPECT_EQ(clock(t), want) << t.RFC3339();
  }

  // Rounding follows the stored binary value, not the decimal one in the source: 231.45 is stored
  // slightly low and gives 231,4. The other rows show a carry into the integer part (49.96 to
  // 50.0), a minus sign kept on a value rounded to zero, zeros filled up to the requested digits,
  // and thousands left ungrouped.
  const std::tuple<std::string, int, double, std::string> cases[] = {
      {"en", 1, 2.25, "2.2"},  // an exact tie goes to the even digit
      {"en", 1, 2.75, "2.8"},   {"en", 0, 2.5, "2"},           {"en", 0, 3.5, "4"},
      {"en", 1, 2.35, "2.4"},    // 2.35 is a little above in binary
      {"en", 2, 1.005, "1.00"},  // and 1.005 a little below
      {"en", 0, 230, "230"},    {"vi", 0, 230, "230"},         {"vi", 1, 231.45, "231,4"},
      {"vi", 2, 1.9, "1,90"},   {"en", 2, 1.9, "1.90"},        {"en", 1, 49.96, "50.0"},
      {"en", 1, -0.04, "-0.0"}, {"vi", 3, 1234.5, "1234,500"},
  };
  for (const auto& [lang, digits, x, want] : cases) EXPECT_EQ(decimal(lang, digits, x), want) << x;
}

}  // namespace
}  // namespace orvane::notify
