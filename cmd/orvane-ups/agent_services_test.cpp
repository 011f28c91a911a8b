// The run command's services for the agent: the pre-shutdown program runner
// and the simulator's opener.
#include "cmd/orvane-ups/agent_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "internal/base/file.h"

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;

// The operating system as the hook package sees it, with hook.json given by
// the test and programs that only record their command.
class FakeSystem final : public hook::System {
public:
  std::optional<hook::File> file; // unset: no such file
  base::Result<int> exit_code = 0;
  base::Duration takes = 3s;
  std::vector<std::string> commands;
  std::optional<base::SteadyTime> deadline;

  base::Result<hook::File> Read(const std::string &path) override {
    if (!file)
      return base::Fail(base::Error::Wrap(
          "open " + path + ": No such file or directory", {base::ErrNotExist}));
    return *file;
  }
  uint32_t Account() override { return 0; }
  base::Result<int> Shell(const std::string &command,
                          const base::Context &ctx) override {
    commands.push_back(command);
    deadline = ctx.Deadline();
    now_ += takes;
    return exit_code;
  }
  base::SteadyTime Now() override { return now_; }

private:
  base::SteadyTime now_{};
};

hook::File HookFile(std::string json, bool others_may_write = false) {
  hook::File f;
  f.Data = std::move(json);
  f.Info.OwnerName = "root";
  f.Info.GroupName = "root";
  f.Info.OtherWrite = others_may_write;
  return f;
}

TEST(BeforeShutdown, RunsTheStoredProgramWithinTheTimeLeft) {
  struct Case {
    const char *name;
    std::optional<hook::File> file;
    base::Duration left;
    base::Result<int> exit;
    std::string outcome;
    std::string log; // the line logged, or the start of it
    bool ran;
  } cases[] = {
      {"no hook.json", std::nullopt, 0s, 0, "", "", false},
      {"no command", HookFile(R"({"command":"  "})"), 0s, 0, "", "", false},
      {"no time left given",
       HookFile(R"({"command":"sync","timeoutSeconds":30})"), 0s, 0, "ok, 3 s",
       "hook: running the administrator's program, for 30 s at most", true},
      {"ten seconds left",
       HookFile(R"({"command":"sync","timeoutSeconds":30})"), 10s, 0, "ok, 3 s",
       "hook: running the administrator's program, for 10 s at most", true},
      {"more time left than the program's own",
       HookFile(R"({"command":"sync","timeoutSeconds":5})"), 10s, 0, "ok, 3 s",
       "hook: running the administrator's program, for 5 s at most", true},
      {"the program fails",
       HookFile(R"({"command":"false","timeoutSeconds":30})"), 0s, 1,
       "failed, 3 s",
       "hook: running the administrator's program, for 30 s at most", true},
      {"a file others may change", HookFile(R"({"command":"sync"})", true), 0s,
       0, "refused", "hook: ", false},
      {"a file that is not JSON", HookFile("{"), 0s, 0, "refused",
       "hook: ", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem sys;
    sys.file = c.file;
    sys.exit_code = c.exit;
    std::vector<std::string> logs;
    auto before = beforeShutdown(
        "/settings", base::Context::Background(),
        [&](const std::string &line) { logs.push_back(line); }, sys);
    EXPECT_EQ(before(c.left), c.outcome);
    EXPECT_EQ(sys.commands.size(), c.ran ? 1u : 0u);
    if (c.log.empty()) {
      EXPECT_THAT(logs, ::testing::IsEmpty());
    } else if (c.outcome == "refused") {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_THAT(logs[0], ::testing::StartsWith(c.log));
      EXPECT_THAT(logs[0],
                  ::testing::EndsWith(": nothing is run before the shutdown"));
    } else {
      EXPECT_THAT(logs, ::testing::ElementsAre(c.log));
    }
  }
}

TEST(BeforeShutdown, RunsUnderTheRunsCancellation) {
  FakeSystem sys;
  sys.file = HookFile(R"({"command":"sync","timeoutSeconds":30})");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto before = beforeShutdown("/settings", ctx, nullptr, sys);
  cancel();
  EXPECT_THAT(before(0s), ::testing::EndsWith(", 0 s"));
  EXPECT_TRUE(sys.commands.empty()) << "nothing starts once the run has ended";
}

TEST(OpenSimulator, GivesTheSameSimulatorEveryTime) {
  auto sim = transport::NewSim({});
  monitor::Opener open = openSimulator(sim);
  for (int i = 0; i < 3; ++i) {
    auto t = open();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->get(), sim.get());
  }
}

} // namespace
} // namespace orvane::cmd
