// A dashboard server over a real agent for tests: a fake clock, a settings
// folder of its own, and the simulator behind a monitor that the test steps
// by hand. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/api/server.h"
#include "internal/api/server_impl.h"
#include "internal/api/session.h"
#include "internal/base/clock.h"
#include "internal/monitor/monitor.h"
#include "internal/store/store.h"
#include "internal/transport/sim.h"

namespace orvane::api {

// The server's insides that tests set or look at, through the public side
// of each part.
struct ServerTest {
  using Inside = Server::Impl;
  static Inside& Of(Server& s) { return *s.impl_; }
  static void SetKeepAlive(Server& s, base::Duration d) { s.impl_->feed_.seams.KeepAlive = d; }
  static void SetInterfaces(Server& s, std::vector<NetInterface> ifs) {
    s.impl_->listeners_.seams.Interfaces = [ifs] { return base::Result<std::vector<NetInterface>>(ifs); };
  }
  static void SetResponder(Server& s, decltype(Listeners::Seams::ServeName) fn) {
    s.impl_->listeners_.seams.ServeName = std::move(fn);
  }
  static void SetShortPort(Server& s, int port) { s.impl_->listeners_.seams.ShortPort = port; }
  static void SetListen(Server& s, decltype(Listeners::Seams::Listen) fn) {
    s.impl_->listeners_.seams.Listen = std::move(fn);
  }
  static void SetConfig(Server& s, const config::Config& c) {
    SettingsStore& store = s.impl_->settings_.Store();
    store.Replace({c.Sanitized(), store.Secrets()});
  }
  static int64_t Streams(Server& s) { return s.impl_->feed_.Open().Browsers; }
  static int64_t RemoteStreams(Server& s) { return s.impl_->feed_.Open().Phones; }
  static std::string LANName(Server& s) { return s.impl_->listeners_.CycleNow().LANName; }
  static int64_t Round(Server& s) { return s.impl_->listeners_.CycleNow().Round; }
  static void Rebind(Server& s) { s.impl_->listeners_.Rebind(); }
  static bool HostAllowed(const Server& s, std::string_view host) { return s.impl_->hostAllowed(host); }
  static void SetHost(Server& s, std::string host) { s.impl_->host_ = std::move(host); }
  static const std::string& Key(const Server& s) { return s.impl_->key_; }
  static std::vector<std::string> Addrs(const Server& s) {
    return s.impl_->listeners_.Addrs(s.impl_->settings_.Store().Settings());
  }
  // The state answer's text at a level, as the state route writes it.
  static std::string StateJSON(Server& s, int level) { return s.impl_->feed_.Answer(level); }
};

// Log lines kept for the test.
class LogLines {
 public:
  base::LogFunc Func() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> All() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(const std::string& line) const {
    for (const auto& l : All()) {
      if (l == line) return true;
    }
    return false;
  }

  // The lines that begin with prefix.
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : All()) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class Fixture {
 public:
  // 2024-05-06 10:00:00 +07:00, a Monday.
  static base::Time Start() { return base::Time::FromUnix(1714964400, 0, 7 * 3600); }

  // withStore: the agent keeps its history and events in a store under the
  // folder (the server gets none either way).
  explicit Fixture(config::Config cfg = config::Default(), std::function<void(Options&)> tune = {},
                   bool withStore = false)
      : clock(Start()),
        sim({}, clock),
        mon([this] { return Open(); }, clock),
        dir(freshDir(this)),
        st(withStore ? openStore(dir / "data", clock) : nullptr),
        agent(agent::Options{.Monitor = &mon, .Store = st.get(), .Clock = &clock, .Log = log.Func()}) {
    Options opt;
    opt.Dir = dir.string();
    opt.Config = cfg;
    opt.Version = "1.2.3";
    opt.Now = &clock;
    opt.Log = log.Func();
    if (tune) tune(opt);
    server = std::make_unique<Server>(&agent, nullptr, std::move(opt));
  }
  ~Fixture() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // One poll of the simulated UPS, handled by the agent.
  void Poll() { agent.Handle(mon.Step()); }

  base::Result<std::shared_ptr<transport::Transport>> Open() {
    return std::shared_ptr<transport::Transport>(&sim, [](transport::Transport*) {});
  }

  base::FakeClock clock;
  transport::Sim sim;
  monitor::Monitor mon;
  LogLines log;
  std::filesystem::path dir;
  std::unique_ptr<store::Store> st;  // the agent's, with withStore
  agent::Agent agent;
  std::unique_ptr<Server> server;

 private:
  static std::filesystem::path freshDir(const Fixture* self) {
    auto dir = std::filesystem::temp_directory_path() /
               ("orvane-api-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<uintptr_t>(self)));
    std::filesystem::create_directories(dir);
    return dir;
  }
  static std::unique_ptr<store::Store> openStore(const std::filesystem::path& dir, base::FakeClock& clock) {
    store::Options so;
    so.Clock = &clock;
    auto opened = store::Store::Open(dir.string(), so);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().Text());
    return opened ? std::move(*opened) : nullptr;
  }
};

// The default settings with the PIN "123456" and local-network access as
// given.
inline config::Config WithPIN(bool lan = true) {
  config::Config c = config::Default();
  auto hash = HashPIN("123456");
  EXPECT_TRUE(hash.has_value());
  c.PINHash = *hash;
  c.LAN = lan;
  return c;
}

}  // namespace orvane::api
