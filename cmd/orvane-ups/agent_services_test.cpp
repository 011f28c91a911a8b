// The run command's services for the agent: the pre-shutdown program runner
// and the simulator's opener.
#include "cmd/orvane-ups/agent_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "internal/api/state.h"
#include "internal/base/clock.h"
#include "internal/base/file.h"
#include "internal/battery/voltage.h"
#include "internal/megatec/megatec.h"
#include "internal/monitor/monitor.h"
#include "internal/ups/snapshot.h"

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

const base::Time kSimStart = base::Time::FromUnix(1700000000);

struct SimCase {
  const char* name;
  std::string model;
  battery::Settings settings;
};
const SimCase kSimCases[] = {
    {"online unit, no battery named", "KO1000S", {}},
    {"online unit, its catalog model", "KO1000S", {.Model = "KO1000S"}},
    {"line-interactive unit, no battery named", "KL650", {}},
    {"line-interactive unit, its catalog model", "KL650", {.Model = "KL650"}},
};

// A simulator of the case's unit, draining by the runtime the battery model
// gives it, on a clock of its own.
struct Simulated {
  explicit Simulated(const SimCase& c) : sim({}, clock) {
    sim.Model = c.model;
    sim.Runtime = simRuntime(sim, c.settings);
  }
  base::FakeClock clock{kSimStart};
  transport::Sim sim;
};

// f(case, clock, simulator) for each case, on a simulator of its own.
template <class F>
void ForEachUnit(F f) {
  for (const SimCase& c : kSimCases) {
    SCOPED_TRACE(c.name);
    Simulated u(c);
    f(c, u.clock, u.sim);
  }
}

double Seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// The simulated battery as the dashboard shows it, read through the monitor
// every 2 s: the runtime shown when mains fails promises what the charge
// and the time to low battery then keep, within a fifth.
TEST(SimRuntime, TheRuntimeShownIsTheTimeTheBatteryLasts) {
  ForEachUnit([](const SimCase& c, base::FakeClock& clock, transport::Sim& sim) {
    EXPECT_GT(sim.Runtime, std::chrono::minutes(5));
    monitor::Monitor mon(
        [&sim]() -> base::Result<std::shared_ptr<transport::Transport>> {
          return std::shared_ptr<transport::Transport>(&sim, [](transport::Transport*) {});
        },
        clock);
    auto poll = [&] {
      clock.Advance(2s);
      return mon.Step();
    };
    monitor::Reading r;
    for (int i = 0; i < 40; ++i) r = poll();  // a minute and more on mains
    ASSERT_EQ(r.Link, monitor::Link::OK);
    EXPECT_EQ(r.Snapshot.Battery.ChargePercent, 100);

    sim.SetMains(false);
    r = poll();
    const base::Time start = r.Snapshot.Time;
    const int64_t c0 = r.Snapshot.Battery.ChargePercent;
    auto shown = api::runtimeOf(c.settings, r.Snapshot);
    ASSERT_TRUE(shown.has_value());
    const double runtime = static_cast<double>(shown->Seconds);
    // The unit calls its battery low with this much charge left.
    const int64_t low = battery::ChargePercent(true, sim.Load, 1.8);
    std::optional<double> toLow, toEmpty;
    for (int i = 0; i < 5400 && !toEmpty; ++i) {
      r = poll();
      const double since = Seconds(r.Snapshot.Time.Sub(start));
      if (!toLow && r.Snapshot.State == ups::State::LowBattery) toLow = since;
      if (r.Snapshot.Battery.ChargePercent == 0) toEmpty = since;
    }
    ASSERT_TRUE(toLow && toEmpty);
    const double wantLow = runtime * static_cast<double>(c0 - low) / static_cast<double>(c0);
    EXPECT_NEAR(*toLow, wantLow, wantLow / 5) << "runtime shown " << runtime << " s at " << c0 << " %";
    EXPECT_NEAR(*toEmpty, runtime, runtime / 5);
  });
}

// The charge a reading shows, as the monitor makes it from the status before
// any smoothing.
int64_t ChargeNow(transport::Sim& sim, const base::Time& t) {
  auto rating = megatec::ParseRating(sim.Query(megatec::kRatingIndex, megatec::kRequestLength).value());
  auto status = megatec::ParseStatus(sim.Query(megatec::kStatusIndex, megatec::kRequestLength).value());
  EXPECT_TRUE(rating && status);
  if (!rating || !status) return -1;
  return ups::NewSnapshot(t, *status, *rating, {}).Battery.ChargePercent;
}

// Whatever the charge when mains fails or returns, the charge shown does
// not jump up as the outage begins, nor down as mains returns.
TEST(SimRuntime, TheChargeShownNeverJumpsAtAMainsChange) {
  ForEachUnit([](const SimCase&, base::FakeClock& clock, transport::Sim& sim) {
    // Outages of growing length, each after a short charge (a full battery
    // floating on mains is the monitor's to smooth: the test above).
    sim.SetMains(false);
    clock.Advance(std::chrono::minutes(2));
    sim.SetMains(true);
    for (int minutes : {1, 3, 6, 12, 40}) {
      SCOPED_TRACE(minutes);
      clock.Advance(std::chrono::minutes(1));
      const int64_t mains = ChargeNow(sim, clock.Now());
      sim.SetMains(false);
      const int64_t failed = ChargeNow(sim, clock.Now());
      EXPECT_LE(failed, mains);
      clock.Advance(std::chrono::minutes(minutes));
      const int64_t drained = ChargeNow(sim, clock.Now());
      sim.SetMains(true);
      const int64_t back = ChargeNow(sim, clock.Now());
      EXPECT_GE(back, drained);
    }
  });
}

} // namespace
} // namespace orvane::cmd
