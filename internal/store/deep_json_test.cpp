#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/clock.h"
#include "internal/base/json_deep_test.h"
#include "internal/base/tempdir_test.h"
#include "internal/store/store.h"

namespace orvane::store {
namespace {

namespace jsontest = base::jsontest;

// An event line nesting as deep as it may is read, a member it does not know
// passed over; one past the bound is no event and skipped like any broken
// line. A line holds at most 65,535 bytes, so the line too deep here is as
// deep as a line can be, not 100,000 levels.
TEST(StoreDeepJson, EventLinesAndMarksAreBoundedBeforeTheyAreRead) {
  base::testing::TempDir dir;
  const std::string data = dir.file("data");
  base::FakeClock clock(*base::ParseRFC3339("2026-06-30T09:00:00+07:00"));
  auto zone = base::FixedZone(7 * 3600);
  auto store = Store::Open(data, Options{&clock, zone.get(), nullptr});
  ASSERT_TRUE(store) << store.error().Text();
  const std::string good = R"({"time":"2026-03-07T10:00:00Z","kind":"a"})";

  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& c : jsontest::kDeepCases) {
      SCOPED_TRACE(c.name);
      const std::string before = R"({"time":"2026-03-07T10:00:01Z","kind":"deep","later":)";
      std::string line = jsontest::DeepDocument(before, c, "}");
      if (!c.fits) {
        const int levels = c.kind == jsontest::Nest::Arrays ? 30000 : 10000;
        line = before + jsontest::NestedJson(levels, c.kind) + "}";
        ASSERT_LE(line.size(), 65535u);
      }
      std::ofstream(std::filesystem::path(data) / "events.jsonl", std::ios::binary | std::ios::trunc) << good << "\n"
                                                                                                      << line << "\n"
                                                                                                      << good << "\n";
      EventList got = (*store)->Events(0);
      EXPECT_FALSE(got.Err) << got.Err.Text();
      std::vector<std::string> kinds;
      for (const Event& e : got.Events) kinds.push_back(e.Kind);
      const std::vector<std::string> want =
          c.fits ? std::vector<std::string>{"a", "deep", "a"} : std::vector<std::string>{"a", "a"};
      EXPECT_EQ(kinds, want);
    }

    // The marks hold texts only: a nested one is damage, kept aside, and the
    // marks start anew.
    const std::string marks = (std::filesystem::path(data) / "marks.json").string();
    for (const auto& c : jsontest::kDeepCases) {
      SCOPED_TRACE(std::string("marks: ") + c.name);
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(data))
        if (e.path().filename().string().starts_with("marks.json")) std::filesystem::remove(e.path(), ec);
      std::ofstream(marks, std::ios::binary) << jsontest::DeepDocument(R"({"report.daily":)", c, "}");
      EXPECT_EQ((*store)->Mark("report.daily"), "");
      ASSERT_FALSE((*store)->SetMark("report.daily", "2026-06-29"));
      EXPECT_EQ((*store)->Mark("report.daily"), "2026-06-29");
      EXPECT_TRUE(std::filesystem::exists(marks + ".bad"));
    }
  }));
}

}  // namespace
}  // namespace orvane::store
