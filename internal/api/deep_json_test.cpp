// Request bodies and settings files nesting as deep as they may, and far
// deeper: read on a small stack, where a reader recursing once per level of
// its input would crash.
#include <gtest/gtest.h>

#include "internal/api/endpoints_fixture_test.h"
#include "internal/api/export_import.h"
#include "internal/api/reply.h"
#include "internal/api/settings_change.h"
#include "internal/base/json_deep_test.h"

namespace orvane::api {
namespace {

namespace jsontest = base::jsontest;

const base::Time kDeepChangeTime = base::Time::FromUnix(1714964550, 0, 7 * 3600);

// A settings change, a control's body and an imported file: while it fits,
// each deep value is refused by its own field's check; past the bound the
// body is no JSON object (bad_json) and the file no settings file ("not
// JSON"), before anything copies or walks the tree.
TEST(ApiDeepJson, BodiesAndImportsAreBoundedBeforeTheyAreRead) {
  enum Reader { Change, Control, Import };
  struct Place {
    Reader reader;
    const char* before;
    const char* after;
    const char* field;  // the refused field while it fits
  };
  const Place places[] = {
      {Change, R"({"protect":)", "}", "protect"},
      {Change, R"({"protect":{"onBatterySeconds":)", "}}", "protect"},
      {Change, R"({"schedule":{"special":[)", "]}}", "schedule"},
      {Change, R"({"notify":{"reports":)", "}}", ""},
      {Control, R"({"on":)", "}", ""},
      {Import, R"({"duraraRav":"settings","notify":{"reports":)", "}}", "notify.reports"},
      {Import, R"({"duraraRav":"settings","protect":{"onBatterySeconds":)", "}}", "protect"},
      {Import, R"({"duraraRav":"settings","schedule":)", "}", "schedule"},
  };
  const std::string notFile = "dashboard: not a settings file of this program: ";
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& p : places) {
      for (const auto& c : jsontest::kDeepCases) {
        SCOPED_TRACE(std::string(p.before) + " " + c.name);
        const std::string text = jsontest::DeepDocument(p.before, c, p.after);
        if (p.reader == Import) {
          auto change = ImportChange(text);
          ASSERT_FALSE(change.has_value());
          EXPECT_EQ(change.error().Text(), notFile + (c.fits ? p.field : "not JSON"));
          continue;
        }
        Request r;
        r.Body = text;
        Recorder w;
        if (p.reader == Control) {
          std::optional<bool> on;
          EXPECT_FALSE(readJSON(w, r, {{"on", &on}}));
          EXPECT_EQ(w.Status(), 400);
          EXPECT_EQ(w.Body(), "{\"error\":\"bad_json\"}\n");
          continue;
        }
        std::optional<nlohmann::json> body = readBody(w, r);
        if (!c.fits) {
          EXPECT_FALSE(body.has_value());
          EXPECT_EQ(w.Status(), 400);
          EXPECT_EQ(w.Body(), "{\"error\":\"bad_json\"}\n");
          continue;
        }
        ASSERT_TRUE(body.has_value()) << w.Body();
        auto change = ParseChange(*body);
        if (!*p.field) {
          EXPECT_FALSE(change.has_value());
          continue;
        }
        ASSERT_TRUE(change.has_value()) << change.error().Text();
        EXPECT_EQ(applyChange(kDeepChangeTime, config::Default(), *change).Field, p.field);
      }
    }
  }));
}

// Over the wire, as the dashboard's users send them: a settings file of 64 KB
// holding as many nested arrays as it can, and a settings change as deep as
// its body limit allows.
TEST(ApiDeepJson, DeepFilesAndChangesOverTheWire) {
  testing::Harness h;
  const config::Config before = h.Settings();
  const std::string head = R"({"duraraRav":"settings","notify":{"reports":)", tail = "}}";
  for (jsontest::Nest kind : {jsontest::Nest::Arrays, jsontest::Nest::Objects}) {
    const int unit = kind == jsontest::Nest::Arrays ? 2 : 6;
    const int levels = static_cast<int>((kImportLimit - head.size() - tail.size()) / unit);
    const std::string file = head + jsontest::NestedJson(levels, kind) + tail;
    ASSERT_LE(file.size(), kImportLimit);
    auto imp = h.Post("/api/settings/import", file);
    EXPECT_EQ(imp.status, 400);
    EXPECT_EQ(imp.error(), "invalid");
    EXPECT_EQ(imp.field(), "file");

    const int bodyLevels = static_cast<int>((kBodyLimit - 20) / unit);
    auto put = h.Put(R"({"protect":)" + jsontest::NestedJson(bodyLevels, kind) + "}");
    EXPECT_EQ(put.status, 400);
    EXPECT_EQ(put.error(), "bad_json");
  }
  EXPECT_EQ(h.Settings(), before);
}

}  // namespace
}  // namespace orvane::api
