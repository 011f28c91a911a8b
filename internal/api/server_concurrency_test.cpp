#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/api/client_test.h"
#include "internal/api/fixture_test.h"
#include "internal/api/httpd.h"
#include "internal/api/reply.h"
#include "internal/api/session.h"
#include "internal/base/eventually_test.h"
#include "internal/base/file.h"
#include "internal/base/http_client.h"
#include "internal/base/latch_test.h"
#include "internal/base/task_test.h"
#include "internal/install/plan.h"
#include "internal/secret/secret.h"
#include "internal/store/store.h"
#include "tests/peers/net.h"

// Cases name only the members they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvane::api {
namespace {

using namespace std::chrono_literals;
using testing::RawConn;
using testing::RawResponse;

using base::testing::Eventually;

// A port that was free a moment ago.
int FreePort() {
  HttpServer probe([](ResponseWriter&, Request&) {});
  auto addr = probe.Listen("127.0.0.1:0");
  return addr ? std::stoi(addr->substr(addr->rfind(':') + 1)) : 0;
}

base::Result<base::HttpResponse> Fetch(const std::string& url) {
  base::HttpRequest req{.Method = "GET", .URL = url, .Headers = {}, .Body = ""};
  req.Timeout = 5s;
  return base::HttpClient().Do(base::Context::Background(), req);
}

// The server's serving task, stopped and joined at the end of the test.
struct Running : base::testing::Task {
  explicit Running(Server& s) : Task([&s](const base::Context& ctx) { s.Run(ctx); }) {}
};

bool Listening(const LogLines& log, const std::string& addr) {
  int n = 0;
  for (const auto& l : log.All()) n += l == "dashboard: listening on " + addr;
  return n > 0;
}

TEST(Listeners, LoopbackByDefaultAndRebuildOnSignal) {
  int port = FreePort();
  config::Config cfg = config::Default();
  cfg.Port = port;
  Fixture f(cfg);
  EXPECT_EQ(ServerTest::Addrs(*f.server),
            (std::vector<std::string>{"127.0.0.1:" + std::to_string(port), "[::1]:" + std::to_string(port)}));
  Running run(*f.server);
  std::string v4 = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(Eventually([&] { return Listening(f.log, v4); }));
  auto res = Fetch("http://" + v4 + "/api/state");
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->Status, 200);
  EXPECT_NE(res->Body.find("\"access\":\"full\""), std::string::npos);
  RawConn v6("[::1]:" + std::to_string(port));
  if (v6.ok()) {
    EXPECT_TRUE(Listening(f.log, "[::1]:" + std::to_string(port)));
    ASSERT_TRUE(v6.Send("GET /api/state HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\n\r\n"));
    auto r6 = v6.Read();
    ASSERT_TRUE(r6.has_value());
    EXPECT_EQ(r6->status, 200);
    EXPECT_NE(r6->body.find("\"access\":\"full\""), std::string::npos);
  }
  for (const auto& l : f.log.All()) EXPECT_EQ(l.find("cannot listen"), std::string::npos) << l;

  // A rebuild closes the cycle's connections and opens the same addresses.
  RawConn held(v4);
  ASSERT_TRUE(held.Send("GET /api/stream HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(held.ReadUntil("\r\n\r\n").has_value());
  int64_t round = ServerTest::Round(*f.server);
  ServerTest::Rebind(*f.server);
  ServerTest::Rebind(*f.server);
  EXPECT_TRUE(held.Closed());
  ASSERT_TRUE(Eventually([&] { return ServerTest::Round(*f.server) > round; }));
  ASSERT_TRUE(Eventually([&] { return Fetch("http://" + v4 + "/api/state").has_value(); }));
  // Two signals in a row make at most one pending rebuild.
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(ServerTest::Round(*f.server), round + 2);
  run.Stop();
  EXPECT_FALSE(Fetch("http://" + v4 + "/api/state").has_value());
}

TEST(Listeners, LocalNetworkAccessListensEverywhereAndAnswersTheName) {
  int port = FreePort();
  config::Config cfg = config::Default();
  cfg.Port = port;
  cfg.LAN = true;
  auto hash = HashPIN("123456");
  ASSERT_TRUE(hash.has_value());
  cfg.PINHash = *hash;
  Fixture f(cfg);
  std::atomic<int> responders{0};
  std::atomic<bool> stopped{false};
  ServerTest::SetResponder(*f.server, [&](const base::Context& ctx, const std::string& name,
                                          const std::function<void(const std::string&)>& onName, const base::LogFunc&) {
    ++responders;
    onName(name + ".local");
    ctx.Wait();
    onName("");
    stopped = true;
  });
  // A private address that is not this computer's: port 80 cannot be had on
  // it, and the cycle goes on without it.
  int shortPort = FreePort();
  ServerTest::SetShortPort(*f.server, shortPort);
  ServerTest::SetInterfaces(
      *f.server, {{.Name = "eth9", .Up = true, .Loopback = false, .Addrs = {*base::ParseIP("10.255.255.254")}}});
  EXPECT_EQ(ServerTest::Addrs(*f.server), (std::vector<std::string>{":" + std::to_string(port)}));
  Running run(*f.server);
  ASSERT_TRUE(Eventually([&] { return Listening(f.log, "[::]:" + std::to_string(port)); }));
  ASSERT_TRUE(Eventually([&] { return ServerTest::LANName(*f.server) == "durararav.local"; }));
  EXPECT_EQ(responders.load(), 1);
  bool shortTried = false;
  for (const auto& l : f.log.All()) {
    shortTried = shortTried ||
                 l.rfind("dashboard: cannot listen on 10.255.255.254 port " + std::to_string(shortPort) + ": ", 0) == 0;
  }
  EXPECT_TRUE(shortTried);
  // The one listener serves loopback too.
  auto res = Fetch("http://127.0.0.1:" + std::to_string(port) + "/api/state");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->Status, 200);
  run.Stop();
  EXPECT_TRUE(stopped.load());
}

TEST(Listeners, FixedAddressOnly) {
  int port = FreePort();
  config::Config cfg = config::Default();
  cfg.LAN = true;
  cfg.PINHash = *HashPIN("123456");
  std::string addr = "127.0.0.1:" + std::to_string(port);
  Fixture f(cfg, [&](Options& o) { o.Listen = addr; });
  std::atomic<int> responders{0};
  ServerTest::SetResponder(*f.server,
                           [&](const base::Context&, const std::string&, const std::function<void(const std::string&)>&,
                               const base::LogFunc&) { ++responders; });
  EXPECT_EQ(ServerTest::Addrs(*f.server), (std::vector<std::string>{addr}));
  Running run(*f.server);
  ASSERT_TRUE(Eventually([&] { return Listening(f.log, addr); }));
  run.Stop();
  EXPECT_EQ(responders.load(), 0);
  int listening = 0;
  for (const auto& l : f.log.All()) listening += l.rfind("dashboard: listening on ", 0) == 0;
  EXPECT_EQ(listening, 1);
}

TEST(Listeners, NoAddressThenARebindTriesAgain) {
  // Both loopback addresses are taken by another server.
  HttpServer other([](ResponseWriter& w, Request&) { (void)w.Write("other"); });
  auto taken = other.Listen("127.0.0.1:0");
  ASSERT_TRUE(taken.has_value());
  std::string port = taken->substr(taken->rfind(':') + 1);
  bool v6 = other.Listen("[::1]:" + port).has_value();
  config::Config cfg = config::Default();
  cfg.Port = std::stoi(port);
  Fixture f(cfg);
  Running run(*f.server);
  std::string refused = "dashboard: cannot listen on 127.0.0.1:" + port + ": ";
  ASSERT_TRUE(Eventually([&] {
    for (const auto& l : f.log.All()) {
      if (l.rfind(refused, 0) == 0) return true;
    }
    return false;
  }));
  // Each address that could not be had is named, [::1] too when it was
  // there to be taken.
  const std::string refused6 = "dashboard: cannot listen on [::1]:" + port + ": ";
  if (v6) {
    EXPECT_TRUE(Eventually([&] { return f.log.Starting(refused6).size() == 1; }));
  }
  EXPECT_EQ(f.log.Starting(refused6).size(), v6 ? 1u : 0u);
  // The address comes free; a rebind does not wait for the 30 s retry.
  other.Close();
  ServerTest::Rebind(*f.server);
  ASSERT_TRUE(Eventually([&] { return Listening(f.log, "127.0.0.1:" + port); }));
}

TEST(Listeners, APortStillHeldAfterTheLastServiceStopsIsTakenInTimeForTheUpdate) {
  // Windows keeps the port of a stopped service's listener for the
  // connections it had accepted (TIME_WAIT): here neither loopback address
  // can be had for the first 130 s, by the server's clock (the update's
  // check takes an answer on either). Both are held till then, so that no
  // server of a test running beside this one answers there in the
  // meantime.
  peers::net::LoopbackPort held;
  const int port = held.port();
  config::Config cfg = config::Default();
  cfg.Port = port;
  Fixture f(cfg);
  const std::string v4 = "127.0.0.1:" + std::to_string(port), v6 = "[::1]:" + std::to_string(port);
  const base::Time start = f.clock.Now();
  std::atomic<int> tries{0};
  ServerTest::SetListen(*f.server, [&](HttpServer& srv, const std::string& a) -> base::Result<std::string> {
    if (a != v4 && a != v6) return srv.Listen(a);
    if (a == v4) ++tries;
    if (f.clock.Now().Sub(start) < 130s) return base::Fail(base::Errorf("listen tcp %s: bind: %w", a, ErrAddressInUse));
    held.Free(a == v4 ? "127.0.0.1" : "::1");
    return srv.Listen(a);
  });
  Running run(*f.server);
  ASSERT_TRUE(Eventually([&] { return tries.load() == 1 && f.clock.Sleepers() == 1; }));

  // The update's wait step on the same clock: each of its one-second pauses
  // lets the listener take its turn, as the two would run side by side.
  bool lost = false;  // the listener stopped trying: every later pause is short
  install::machine m;
  m.stopService = [] { return base::Error{}; };
  m.answer = install::askDashboard;
  m.now = [&] { return f.clock.Now(); };
  m.sleep = [&](base::Duration d) {
    const int before = tries.load();
    f.clock.Advance(d);
    if (lost) return;
    lost = !Eventually([&] { return Listening(f.log, v4) || (tries.load() > before && f.clock.Sleepers() == 1); });
  };
  const install::Step wait = install::confirm(m, port, "1.2.3");
  const base::Error err = wait.Do();
  EXPECT_FALSE(err) << err.Text() << "; the dashboard was back after " << f.clock.Now().Sub(start).count() / 1000000000
                              << " s, " << tries.load() << " tries";
  EXPECT_FALSE(lost) << "the listener stopped trying to get " << v4;
  EXPECT_GE(f.clock.Now().Sub(start), 130s);
  // Its refusal is said once, not at every try.
  EXPECT_EQ(f.log.Starting("dashboard: cannot listen on " + v4 + ": ").size(), 1u);
  EXPECT_TRUE(f.log.Has("dashboard: cannot listen on " + v4 + ": listen tcp " + v4 + ": bind: address already in use"));
}

// ---- Connections and request framing at the real server and guard.

// Holds the soft descriptor limit at a value for its lifetime.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0 && soft <= saved_.rlim_max;
    rlimit low = saved_;
    low.rlim_cur = soft;
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~FileLimit() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  FileLimit(const FileLimit&) = delete;
  FileLimit& operator=(const FileLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

rlim_t OpenFiles() {
  rlim_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
       ++it) {
    ++n;
  }
  return n;
}

TEST(Connections, AFloodOfIdleConnectionsLeavesRoomForTheStore) {
  constexpr size_t kCap = 8;
  constexpr auto kLong = 30000ms;
  int port = FreePort();
  config::Config cfg = config::Default();
  cfg.Port = port;
  Fixture f(cfg, [](Options& o) { o.MaxConns = kCap; }, /*withStore=*/true);
  ASSERT_NE(f.st, nullptr);
  Running run(*f.server);
  std::string addr = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(Eventually([&] { return Listening(f.log, addr); }));

  // Descriptors for what is open now, the cap's connections at both ends
  // (this process is server and clients), and a few besides: far fewer
  // than the flood below would take if every connection stayed.
  FileLimit limit(OpenFiles() + 2 * kCap + 12);
  ASSERT_TRUE(limit.ok());
  auto visit = [&](RawConn& c) {
    if (!c.ok() || !c.Send("GET /sw.js HTTP/1.1\r\nHost: localhost\r\n\r\n")) return false;
    auto res = c.Read(false, kLong);
    return res.has_value() && res->status == 404;
  };
  std::deque<std::unique_ptr<RawConn>> idle;
  for (size_t i = 0; i < kCap; ++i) {
    idle.push_back(std::make_unique<RawConn>(addr));
    ASSERT_TRUE(visit(*idle.back())) << i;
  }
  for (size_t i = 0; i < 4 * kCap; ++i) {
    auto c = std::make_unique<RawConn>(addr);
    ASSERT_TRUE(visit(*c)) << "newcomer " << i;
    // The connection idle longest made room.
    ASSERT_TRUE(idle.front()->Closed(kLong)) << "newcomer " << i;
    idle.pop_front();
    idle.push_back(std::move(c));
  }
  // The agent's history still gets its row.
  f.Poll();
  for (const auto& l : f.log.All()) EXPECT_EQ(l.rfind("store:", 0), std::string::npos) << l;
  auto rows = f.st->Samples(f.clock.Now().Add(-1h), f.clock.Now().Add(1h));
  EXPECT_EQ(rows.size(), 1u);
}

TEST(Connections, AnAbsoluteTargetIsJudgedByTheHostItNames) {
  int port = FreePort();
  config::Config cfg = config::Default();
  cfg.Port = port;
  Fixture f(cfg);
  Running run(*f.server);
  std::string addr = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(Eventually([&] { return Listening(f.log, addr); }));
  struct Case {
    std::string target, host;
    int status;
    std::string body;  // its start
  };
  const std::string local = "localhost:" + std::to_string(port);
  const Case cases[] = {
      {"http://evil.example/api/settings/export", "localhost", 403,
       "Open the dashboard as http://localhost or by IP address."},
      // An allowed name, but not this computer's loopback: no full access.
      {"http://192.168.1.20/api/settings/export", "localhost", 403, "{\"error\":\"remote_disabled\"}"},
      {"http://" + local + "/api/settings/export", "evil.example", 200, "{"},
      {"/api/settings/export", local, 200, "{"},
      {"/api/settings/export", "evil.example", 403, "Open the dashboard"},
  };
  for (const auto& tc : cases) {
    RawConn c(addr);
    ASSERT_TRUE(c.Send("GET " + tc.target + " HTTP/1.1\r\nHost: " + tc.host + "\r\n\r\n"));
    auto res = c.Read(false, 30000ms);
    ASSERT_TRUE(res.has_value()) << tc.target;
    EXPECT_EQ(res->status, tc.status) << tc.target << " " << res->body;
    EXPECT_EQ(res->body.rfind(tc.body, 0), 0u) << tc.target << " " << res->body;
  }
}

// ---- The live stream over a real connection.

class StreamClient {
 public:
  StreamClient(const std::string& addr, const std::string& extra = "") : c_(addr) {
    ok_ = c_.Send("GET /api/stream HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n");
    auto head = c_.ReadUntil("\r\n\r\n");
    if (!head) {
      ok_ = false;
      return;
    }
    head_ = *head;
    status_ = std::atoi(head_.c_str() + 9);
  }
  bool ok() const { return ok_; }
  int status() const { return status_; }
  const std::string& head() const { return head_; }
  // One chunk: one event. Empty at the end of the stream or on a time-out.
  std::string Next(std::chrono::milliseconds limit = RawConn::kLimit) {
    auto size = c_.ReadUntil("\r\n", limit);
    if (!size) return "";
    size_t n = std::stoul(*size, nullptr, 16);
    auto data = c_.ReadN(n + 2, limit);
    if (!data || n == 0) return "";
    return data->substr(0, n);
  }
  RawConn& conn() { return c_; }

 private:
  RawConn c_;
  bool ok_ = false;
  int status_ = 0;
  std::string head_;
};

class Served {
 public:
  explicit Served(Server& s) : srv_([&s](ResponseWriter& w, Request& r) { s.ServeHTTP(w, r); }) {
    auto a = srv_.Listen("127.0.0.1:0");
    if (a) addr_ = *a;
  }
  const std::string& addr() const { return addr_; }
  void Close() { srv_.Close(); }

 private:
  HttpServer srv_;
  std::string addr_;
};

nlohmann::json DataOf(const std::string& event) {
  if (event.rfind("data: ", 0) != 0 || event.size() < 8 || event.substr(event.size() - 2) != "\n\n") return nullptr;
  return nlohmann::json::parse(event.substr(6, event.size() - 8), nullptr, false);
}

TEST(Stream, FirstStateThenPingsAndChanges) {
  Fixture f;
  ServerTest::SetKeepAlive(*f.server, 100ms);
  // The information frame comes with the second poll.
  f.Poll();
  f.clock.Advance(2s);
  f.Poll();
  Served srv(*f.server);
  StreamClient s(srv.addr());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.status(), 200);
  EXPECT_NE(s.head().find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(s.head().find("X-Accel-Buffering: no\r\n"), std::string::npos);
  EXPECT_NE(s.head().find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(s.head().find("Transfer-Encoding: chunked\r\n"), std::string::npos);

  auto first = DataOf(s.Next());
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first, nlohmann::json::parse(f.server->state(kFull).Json()));
  EXPECT_EQ(first["agent"]["access"], "full");
  EXPECT_EQ(first["ups"]["state"], "online");

  std::string read = first["ups"]["time"];
  std::string ping = "event: ping\ndata: {\"now\":\"" + f.clock.Now().RFC3339() + "\",\"read\":\"" + read + "\"}\n\n";
  EXPECT_EQ(s.Next(), ping);

  // A change that moves only the clocks sends nothing: only pings follow,
  // the later ones with the new clocks.
  f.clock.Advance(2s);
  f.Poll();
  ping = "event: ping\ndata: {\"now\":\"" + f.clock.Now().RFC3339() + "\",\"read\":\"" +
         f.mon.Current().Snapshot.Time.RFC3339() + "\"}\n\n";
  for (int i = 0;; ++i) {
    std::string ev = s.Next();
    ASSERT_EQ(ev.rfind("event: ping\n", 0), 0u) << ev;
    if (ev == ping) break;
    ASSERT_LT(i, 3);
  }

  // A real change is sent as a state.
  f.sim.SetMains(false);
  f.clock.Advance(2s);
  f.Poll();
  std::string next = s.Next();
  while (next.rfind("event: ping", 0) == 0) next = s.Next();
  auto changed = DataOf(next);
  ASSERT_TRUE(changed.is_object()) << next;
  EXPECT_EQ(changed["ups"]["state"], "on_battery");
  EXPECT_EQ(changed["protect"]["phase"], "on_battery");

  // The client going away gives the slot back.
  EXPECT_EQ(ServerTest::Streams(*f.server), 1);
  s.conn().Close();
  EXPECT_TRUE(Eventually([&] { return ServerTest::Streams(*f.server) == 0; }));
}

TEST(Stream, NoReadingYetPingsOnlyTheClock) {
  Fixture f;
  ServerTest::SetKeepAlive(*f.server, 50ms);
  Served srv(*f.server);
  StreamClient s(srv.addr());
  auto first = DataOf(s.Next());
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["link"], "connecting");
  EXPECT_EQ(s.Next(), "event: ping\ndata: {\"now\":\"" + f.clock.Now().RFC3339() + "\"}\n\n");
}

// An answer for a relayed stream, which keeps every event.
class PhoneWriter final : public ResponseWriter {
 public:
  Headers& Header() override { return h_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  base::Error Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    std::lock_guard l(mu_);
    body_.append(data);
    return {};
  }
  base::Error Flush() override { return {}; }
  int status() const { return status_.load(); }
  std::string body() {
    std::lock_guard l(mu_);
    return body_;
  }

 private:
  Headers h_;
  std::atomic<int> status_{0};
  std::mutex mu_;
  std::string body_;
};

TEST(Stream, LimitsForBrowsersAndPhonesApart) {
  auto id = tunnel::NewIdentity();
  ASSERT_TRUE(id.has_value());
  tunnel::ID phone = tunnel::PhoneID(id->Public());
  struct Relay : RemoteClient {
    RemoteStatus Status() const override { return {.State = "connected"}; }
  } relay;
  config::Config cfg = config::Default();
  cfg.Remote.Enabled = true;
  cfg.Remote.Phones.push_back({.ID = phone.String(), .Public = id->Public(), .Name = "p", .Paired = Fixture::Start()});
  Fixture f(cfg, [&](Options& o) { o.Remote = &relay; });
  ServerTest::SetKeepAlive(*f.server, 1h);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<std::unique_ptr<PhoneWriter>> phones;
  std::vector<std::jthread> tasks;
  for (int i = 0; i < 8; ++i) {
    phones.push_back(std::make_unique<PhoneWriter>());
    tasks.emplace_back(
        [&, w = phones.back().get(), c = ctx] { f.server->ServeRemote(c, phone, "GET", "/api/stream", *w); });
  }
  ASSERT_TRUE(Eventually([&] { return ServerTest::RemoteStreams(*f.server) == 8; }));
  PhoneWriter ninth;
  f.server->ServeRemote(ctx, phone, "GET", "/api/stream", ninth);
  EXPECT_EQ(ninth.status(), 503);
  EXPECT_EQ(ninth.body(), "{\"error\":\"too_many_streams\"}\n");
  // Phone streams see the state at view level.
  ASSERT_TRUE(Eventually([&] { return !phones[0]->body().empty(); }));
  auto seen = DataOf(phones[0]->body());
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["agent"]["access"], "view");
  EXPECT_FALSE(seen.contains("remote"));

  // Browsers have their own 24.
  Served srv(*f.server);
  std::vector<std::unique_ptr<StreamClient>> browsers;
  for (int i = 0; i < 24; ++i) {
    browsers.push_back(std::make_unique<StreamClient>(srv.addr()));
    ASSERT_EQ(browsers.back()->status(), 200) << i;
  }
  StreamClient over(srv.addr());
  EXPECT_EQ(over.status(), 503);
  // The head was taken by the constructor; what follows is the body, of the
  // length the head gives (reading a second answer here waited out the
  // client's whole time limit).
  std::string head = over.head();
  for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  size_t at = head.find("\r\ncontent-length:");
  ASSERT_NE(at, std::string::npos) << over.head();
  auto refused = over.conn().ReadN(std::stoul(head.substr(at + 17)));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, "{\"error\":\"too_many_streams\"}\n");
  EXPECT_EQ(ServerTest::Streams(*f.server), 24);

  // One browser leaves; a new one gets its slot.
  browsers.front()->conn().Close();
  ASSERT_TRUE(Eventually([&] { return ServerTest::Streams(*f.server) == 23; }));
  StreamClient again(srv.addr());
  EXPECT_EQ(again.status(), 200);

  cancel();
  tasks.clear();
  EXPECT_EQ(ServerTest::RemoteStreams(*f.server), 0);
  srv.Close();
  EXPECT_EQ(ServerTest::Streams(*f.server), 0);
}

TEST(Stream, EndsWhenTheAccessLevelDrops) {
  config::Config cfg = config::Default();
  cfg.LAN = true;
  cfg.PINHash = *HashPIN("123456");
  // This computer treated like a browser on the network: view by cookie.
  Fixture f(cfg, [](Options& o) { o.AsRemote = true; });
  ServerTest::SetKeepAlive(*f.server, 1h);
  std::string token =
      NewSession(ServerTest::Key(*f.server), cfg.PINHash, f.clock.Now().Add(std::chrono::hours(24 * 100)));
  Served srv(*f.server);
  StreamClient s(srv.addr(), "Cookie: orvane_session=" + token + "\r\n");
  ASSERT_EQ(s.status(), 200);
  auto first = DataOf(s.Next());
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["agent"]["access"], "view");

  // A new PIN: the next change ends the stream without an event.
  config::Config changed = cfg;
  changed.PINHash = *HashPIN("654321");
  ServerTest::SetConfig(*f.server, changed);
  f.sim.SetMains(false);
  f.Poll();
  EXPECT_EQ(s.Next(), "");
  EXPECT_TRUE(Eventually([&] { return ServerTest::Streams(*f.server) == 0; }));
}

// ---- A slow disk under a settings save.

// An answer over a connection of its own, within limit; status 0 when none
// came.
RawResponse Ask(const std::string& addr, const std::string& method, const std::string& target,
                std::chrono::milliseconds limit, const std::string& body = "") {
  RawConn c(addr);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  if (method != "GET") {
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n" + body;
  if (!c.ok() || !c.Send(req)) return {};
  return c.Read(false, limit).value_or(RawResponse{});
}

TEST(Settings, AHeldSaveHoldsUpNoOtherConnection) {
  struct Case {
    const char* file;  // the file whose write is held
    const char* body;
  } cases[] = {
      {"config.json", R"({"retentionDays":30})"},
      {"secrets.json", R"({"retentionDays":30,"notify":{"zalo":{"token":"zalo-token-0001"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    base::testing::Gate disk;
    const int port = FreePort();
    config::Config cfg = config::Default();
    cfg.Port = port;
    std::filesystem::path keys = std::filesystem::temp_directory_path() /
                                 ("orvane-held-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    secret::Store vault;
    Fixture f(cfg, [&](Options& o) {
      o.Write = base::testing::HeldWrites(disk, c.file);
      vault = secret::Store(o.Dir, secret::KeyFileSealer((keys / "seal.key").string()));
      o.Vault = &vault;
    });
    ServerTest::SetKeepAlive(*f.server, 1h);
    f.Poll();
    Running run(*f.server);
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(Eventually([&] { return Listening(f.log, addr); }));
    StreamClient stream(addr);
    ASSERT_EQ(stream.status(), 200);
    ASSERT_TRUE(DataOf(stream.Next()).is_object());

    disk.Arm();
    std::jthread save([&] {
      auto r = Ask(addr, "PUT", "/api/settings", RawConn::kLimit * 2, c.body);
      EXPECT_EQ(r.status, 200) << r.body;
    });
    base::testing::OpenAtExit opener(disk);
    ASSERT_TRUE(disk.WaitHeld());

    // While the file is being written, the state answers (on the server's
    // I/O thread) and a change reaches the open stream; what the save makes
    // is not shown before it is written.
    constexpr auto kAnswer = 20s;
    auto state = Ask(addr, "GET", "/api/state", kAnswer);
    EXPECT_EQ(state.status, 200) << "a state answer waited for the settings file";
    auto doc = Ask(addr, "GET", "/api/settings", kAnswer);
    ASSERT_EQ(doc.status, 200) << "the settings document waited for the settings file";
    EXPECT_EQ(nlohmann::json::parse(doc.body)["retentionDays"], 90);
    f.sim.SetMains(false);
    f.clock.Advance(2s);
    f.Poll();
    std::string next = stream.Next(kAnswer);
    while (next.rfind("event: ping", 0) == 0) next = stream.Next(kAnswer);
    ASSERT_TRUE(DataOf(next).is_object()) << "no change reached the stream: " << next;

    // Let go, the save ends and what it made is in force.
    disk.Open();
    save.join();
    EXPECT_EQ(f.server->config().RetentionDays, 30);
    EXPECT_EQ(f.agent.Applied().Retention, 30);
    EXPECT_EQ(config::Load(f.dir.string()).first.RetentionDays, 30);
    doc = Ask(addr, "GET", "/api/settings", kAnswer);
    EXPECT_EQ(nlohmann::json::parse(doc.body)["retentionDays"], 30);
    std::error_code ec;
    std::filesystem::remove_all(keys, ec);
  }
}

}  // namespace
}  // namespace orvane::api
