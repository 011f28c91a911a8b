// The dashboard server's routes over loopback for tests: a real agent over
// the simulator (stepped by hand), a store and a secret store in a folder of
// the test's own, a fake clock, and the route table without the guard, the
// access level taken from a request header. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/agent/agent.h"
#include "internal/api/client_test.h"
#include "internal/api/fixture_test.h"
#include "internal/api/httpd.h"
#include "internal/api/reply.h"
#include "internal/api/server.h"
#include "internal/base/clock.h"
#include "internal/base/file.h"
#include "internal/monitor/monitor.h"
#include "internal/secret/secret.h"
#include "internal/store/store.h"
#include "internal/transport/sim.h"
#include "tests/peers/os.h"

namespace orvane::api::testing {

// Lets tests in this namespace pin the zone themselves; a Harness already does it through
// freshDir, before its store, agent and server are built.
inline void PinZone() { peers::os::PinZone(); }

// What one request brought back. When no response could be read, status stays 0 and body stays
// empty, so a later check on status fails too.
struct Reply {
  int status = 0;
  std::string body;
  RawResponse raw;
  // Parses with exceptions turned off: a body that is not JSON yields a discarded value and a
  // recorded test failure, not a throw.
  nlohmann::json json() const {
    auto j = nlohmann::json::parse(body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << body;
    return j;
  }
  // Gives "" when the answer is not an object or has no string under "error". It goes through
  // json(), so calling it on an empty or non-JSON body fails the test.
  std::string error() const {
    auto j = json();
    return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
  }
  std::string field() const {
    auto j = json();
    return j.is_object() && j.contains("field") && j["field"].is_string() ? j["field"].get<std::string>() : "";
  }
};

class Harness {
 public:
  // 2024-05-06 10:00:00 +07:00, a Monday.
  static base::Time Start() { return base::Time::FromUnix(1714964400, 0, 7 * 3600); }

  // The server over settings, with options and the store's options tuned.
  explicit Harness(config::Config settings = config::Default(), std::function<void(Options&)> tune = {},
                   std::function<void(store::Options&)> tuneStore = {})
      : clock(Start()),
        sim({}, clock),
        mon([this] { return Open(); }, clock),
        dir(freshDir()),
        st(openStore(dir, clock, tuneStore)),
        agent(agent::Options{.Monitor = &mon, .Store = st.get(), .Clock = &clock, .Log = log.Func()}) {
    // Assigned only here because it needs dir, which by now exists. The sealing key lies in the
    // same folder and goes away with it.
    vault = secret::Store(dir.string(), secret::KeyFileSealer((dir / "sealing.key").string()));

    Options opt;
    opt.Dir = dir.string();
    opt.Config = settings.Sanitized();
    opt.Version = "1.2.3";
    opt.Now = &clock;
    opt.Log = log.Func();
    opt.Vault = &vault;
    // Runs after the defaults above and before the options are moved into the server, so a test
    // can override any of them.
    if (tune) tune(opt);
    server = std::make_unique<Server>(&agent, st.get(), std::move(opt));
    // The seams are replaced before http starts listening, so no request through it meets the
    // machine's real interfaces or route.
    Listeners::Seams& local = impl().listeners_.seams;
    // Hands out a copy taken under mu, since the call may come from another thread than the
    // test's. A test that changes ifs or route while the server runs must hold mu as well.
    local.Interfaces = [this] {
      std::lock_guard lock(mu);
      return base::Result<std::vector<NetInterface>>(ifs);
    };
    local.Route = [this] {
      std::lock_guard lock(mu);
      return route;
    };
    local.RebindDelay = std::chrono::milliseconds(30);
    local.Rebinding = [this] { rebinds++; };
    // The route table without the guard: the level comes with the request.
    http = std::make_unique<HttpServer>([this](ResponseWriter& w, Request& r) {
      // Anything but "none" or "view" means full access, a missing or misspelt header included.
      std::string l = r.Header.Get("X-Level");
      impl().serve(w, r, l == "none" ? kNone : l == "view" ? kView : kFull);
    });
    // Port 0 lets the system pick a free port, so harnesses can run side by side; addr keeps the
    // address actually bound.
    auto a = http->Listen("127.0.0.1:0");
    EXPECT_TRUE(a.has_value());
    if (a) addr = *a;
  }

  ~Harness() {
    // The order matters: the handler in http calls into the server, and the server holds pointers
    // to the agent, the store and the vault. The folder goes after both, and the error_code form
    // keeps a failed removal from throwing out of the destructor.
    http->Close();
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  ServerTest::Inside& impl() { return ServerTest::Of(*server); }

  // One poll of the simulated UPS, handled by the agent.
  void Poll() { agent.Handle(mon.Step()); }

  // The simulator is a member, so the shared pointer gets a deleter that does nothing; dropping
  // the last reference must not free it. Opening again gives the same simulator with its state.
  base::Result<std::shared_ptr<transport::Transport>> Open() {
    return std::shared_ptr<transport::Transport>(&sim, [](transport::Transport*) {});
  }

  // Sends one request over a connection of its own. Each line in extra_headers must end in "\r\n",
  // because the next header is appended straight after it.
  Reply Do(const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& level = "full", const std::string& extra_headers = "") {
    RawConn c(addr);
    EXPECT_TRUE(c.ok());
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Level: " + level +
                      "\r\nConnection: close\r\n" + extra_headers;
    if (method != "GET" && method != "HEAD") req += "Content-Type: application/json\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_TRUE(c.Send(req));
    // A HEAD answer has headers but no body, so the reader is told not to wait for one.
    auto r = c.Read(method == "HEAD", std::chrono::milliseconds(20000));
    EXPECT_TRUE(r.has_value()) << method << " " << target;
    Reply out;
    if (r) {
      out.status = r->status;
      out.body = r->body;
      out.raw = *r;
    }
    return out;
  }
  Reply Get(const std::string& target, const std::string& level = "full") { return Do("GET", target, "", level); }
  Reply Post(const std::string& target, const std::string& body = "") { return Do("POST", target, body); }
  Reply Put(const std::string& body) { return Do("PUT", "/api/settings", body); }

  config::Config Settings() { return impl().settings_.Store().Settings(); }
  secret::Secrets Secrets() { return impl().settings_.Store().Secrets(); }
  // Replaces what is stored, without writing any file.
  void SetSettings(const config::Config& c) { impl().settings_.Store().Replace({c.Sanitized(), Secrets()}); }
  // Replace takes settings and secrets together, so the current settings are read back and stored
  // again beside the new secrets.
  void SetSecrets(secret::Secrets s) { impl().settings_.Store().Replace({Settings(), std::move(s)}); }
  // The event log's lines of a kind, oldest first.
  std::vector<std::string> Events(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& e : st->Events(0).Events) {
      if (e.Kind == kind) out.push_back(e.Detail);
    }
    return out;
  }
  // Reads a file by its name within the test's folder. A file that cannot be read gives "", the
  // same as an empty one.
  std::string File(const std::string& name) {
    auto f = base::ReadFile((dir / name).string());
    return f ? *f : std::string();
  }

  // Members are built in the order declared here, whatever the initializer list says: mon uses sim
  // and clock, st uses dir and clock, and agent takes mon, st, clock and log. Moving one above
  // what it uses would hand out an object not yet built.
  base::FakeClock clock;
  transport::Sim sim;
  monitor::Monitor mon;
  LogLines log;
  std::filesystem::path dir;
  std::unique_ptr<store::Store> st;
  agent::Agent agent;
  secret::Store vault;

  std::mutex mu;
  std::vector<NetInterface> ifs;  // mu
  std::optional<base::IP> route;  // mu
  std::atomic<int> rebinds{0};    // calls of rebind

  std::unique_ptr<Server> server;
  std::unique_ptr<HttpServer> http;
  std::string addr;

 private:
  static std::filesystem::path freshDir() {
    PinZone();
    std::filesystem::path dir = peers::os::FreshFolder("orvane-endpoints");
    std::filesystem::create_directories(dir / "data");
    return dir;
  }
  static std::unique_ptr<store::Store> openStore(const std::filesystem::path& dir, base::FakeClock& clock,
                                                 const std::function<void(store::Options&)>& tune) {
    store::Options so;
    so.Clock = &clock;
    if (tune) tune(so);
    auto s = store::Store::Open((dir / "data").string(), so);
    EXPECT_TRUE(s.has_value());
    // A store that fails to open is recorded as a failure, and the harness goes on with a null
    // store.
    return s ? std::move(*s) : nullptr;
  }
};

}  // namespace orvane::api::testing
