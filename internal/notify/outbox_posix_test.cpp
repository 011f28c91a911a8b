// outbox.json against what a hostile or careless hand leaves in the data
// folder: an entry that is no regular file is refused at once and kept aside
// whole, a folder that went is made again, and a full outbox reads back.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/hostile_test.h"
#include "internal/notify/notifier.h"
#include "internal/notify/notifier_fake_test.h"

namespace orvane::notify {
// Named, not anonymous: the unity build joins this file with the notifier's
// other tests.
namespace outbox_test {

namespace fs = std::filesystem;

class OutboxFiles : public testing::NotifierFixture {
 protected:
  unsigned Mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
};

TEST_F(OutboxFiles, EntriesThatAreNoRegularFileAreKeptAsideAndBegunAnew) {
  const std::string outside = (dir_.parent_path() / (dir_.filename().string() + "-outside")).string();
  base::testing::PutSecret(outside);
  for (const auto& h : base::testing::HostileEntries(outside, 1024 * 1024)) {
    SCOPED_TRACE(h.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    h.make(OutboxPath());
    const size_t before = logs().size();
    base::testing::WithoutWaitingOn(OutboxPath(), [&] {
      Notifier n(Opts());  // reads the outbox
      EXPECT_TRUE(h.same(OutboxPath() + ".bad"));
      Configure(n, WithTelegram({"42"}));
      n.Post(Notice(agent::Kind::Outage));
    });
    EXPECT_EQ(PendingSubjects(), std::vector<std::string>{"[Orvane UPS] PC: Power outage"});
    EXPECT_EQ(Mode(OutboxPath()), 0600u);
    const auto lines = logs();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().rfind("notify: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("; kept as " + OutboxPath() + ".bad"), std::string::npos) << lines.back();
    EXPECT_TRUE(base::testing::SecretUntouched(outside));
    EXPECT_FALSE(base::testing::HoldsSecret(dir_.string()));
  }
  fs::remove_all(outside);
}

// The data folder removed while the agent runs: the next save makes it
// again and says so once.
TEST_F(OutboxFiles, AMissingFolderIsMadeAgainAtTheNextSave) {
  Notifier n(Opts());
  Configure(n, WithTelegram({"42"}));
  fs::remove_all(dir_);
  n.Post(Notice(agent::Kind::Outage));
  n.Post(Notice(agent::Kind::Restored));
  EXPECT_EQ(PendingSubjects().size(), 2u);
  EXPECT_EQ(logs(), std::vector<std::string>{"notify: " + dir_.string() + " was missing; made it again"});
  EXPECT_EQ(Mode(dir_.string()), 0700u);
}

// The largest outbox the notifier keeps (its cap of 100 messages) is read
// back whole after a restart: the bound on reading it is no lower.
TEST_F(OutboxFiles, AFullOutboxReadsBack) {
  {
    Notifier n(Opts());
    Configure(n, WithTelegram({"1", "2", "3"}));
    for (int i = 0; i < 34; ++i) n.Post(Notice(agent::Kind::Countdown));
  }
  ASSERT_EQ(Outbox()["pending"].size(), 100u);
  Notifier again(Opts());
  Configure(again, WithTelegram({"1", "2", "3"}));
  EXPECT_EQ(again.Status()[1].Pending, 100);
}

}  // namespace outbox_test
}  // namespace orvane::notify
