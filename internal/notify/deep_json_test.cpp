#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/json_deep_test.h"
#include "internal/base/u8path.h"
#include "internal/notify/bot_call.h"
#include "internal/notify/catalog.h"
#include "internal/notify/notifier_fake_test.h"
#include "internal/webfile/tree.h"

namespace orvane::notify {
namespace {

namespace jsontest = base::jsontest;

// A bot service that answers every request with the same body.
class CannedService final : public base::HttpClient {
 public:
  std::string body;
  base::Result<base::HttpResponse> Do(const base::Context&, const base::HttpRequest&) const override {
    base::HttpResponse r;
    r.Status = 200;
    r.Body = body;
    return r;
  }
};

// A bot service's answer nesting as deep as it may is an answer, its result
// and members it does not know taken as they are; one far deeper is no
// answer at all.
TEST(NotifyDeepJson, BotAnswersAreBoundedBeforeTheyAreRead) {
  const char* befores[] = {R"({"ok":true,"result":)", R"({"ok":true,"result":{"message_id":1},"later":)"};
  CannedService service;
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const char* before : befores) {
      for (const auto& c : jsontest::kDeepCases) {
        SCOPED_TRACE(std::string(before) + " " + c.name);
        service.body = jsontest::DeepDocument(before, c, "}");
        for (bool telegram : {true, false}) {
          bot::Endpoint ep{"http://127.0.0.1:1", "token", service, telegram};
          auto env = bot::Post(base::Context::Background(), ep, std::chrono::seconds(5), "sendMessage", "{}");
          if (!c.fits) {
            ASSERT_FALSE(env.has_value());
            EXPECT_EQ(env.error(), bot::NotAnAnswer(200));
            continue;
          }
          ASSERT_TRUE(env.has_value()) << env.error().Text();
          EXPECT_TRUE(env->ok);
          ASSERT_TRUE(env->result.has_value());
        }
      }
    }
  }));
}

class NotifyDeepOutbox : public testing::NotifierFixture {};

// outbox.json nesting as deep as it may keeps its message, a member it does
// not know passed over; one far deeper is a damaged file: nothing is taken,
// and the first save replaces it.
TEST_F(NotifyDeepOutbox, TheOutboxIsBoundedBeforeItIsRead) {
  const std::string before =
      R"({"pending":[{"channel":"telegram","to":"42","at":"2024-03-05T07:59:00Z","next":"2024-03-05T07:59:00Z",)"
      R"("later":)";
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& c : jsontest::kDeepCases) {
      SCOPED_TRACE(c.name);
      ASSERT_FALSE(base::WriteFileAtomic(OutboxPath(), jsontest::DeepDocument(before, c, "}]}")));
      Notifier n(Opts());
      Configure(n, WithTelegram({"42"}));
      EXPECT_EQ(n.Status()[1].Pending, c.fits ? 1 : 0);
      std::filesystem::remove(OutboxPath());
    }
  }));
}

// The message catalogs hold texts only: a nested one is refused for its type
// while it fits, and as too deep past the bound.
TEST(NotifyDeepJson, CatalogsAreBoundedBeforeTheyAreRead) {
  const auto dir = peers::os::FreshFolder("notify-deep");
  std::filesystem::create_directories(dir / "i18n");
  std::ofstream(dir / "i18n" / "en.json", std::ios::binary) << R"({"notify.msg.test":"hi"})";
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& c : jsontest::kDeepCases) {
      SCOPED_TRACE(c.name);
      std::ofstream(dir / "i18n" / "vi.json", std::ios::binary | std::ios::trunc)
          << jsontest::DeepDocument(R"({"notify.msg.test":)", c, "}");
      auto got = LoadCatalog(*webfile::Folder(base::PathText(dir)));
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Text().starts_with("notify: i18n/vi.json: ")) << got.error().Text();
      EXPECT_EQ(jsontest::SaysTooDeep(got.error().Text()), !c.fits) << got.error().Text();
    }
  }));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace orvane::notify
