// The route table through the guard: every route at full, view and no
// access, and the catch-alls.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "internal/api/fixture_test.h"
#include "internal/api/session.h"
#include "internal/notify/notifier.h"
#include "tests/peers/os.h"

namespace orvane::api {
namespace {

struct Asked {
  int status;
  std::string error;  // empty: an answer that is no error
};

Recorder Serve(Server& s, const std::string& method, const std::string& target, const std::string& body,
               const std::string& host, const std::string& remote, const std::string& cookie) {
  Request r;
  r.Method = method;
  EXPECT_TRUE(r.SetTarget(target)) << target;
  r.Host = host;
  r.RemoteAddr = remote;
  if (method != "GET" && method != "HEAD") r.Header.Set("Content-Type", "application/json");
  if (!cookie.empty()) r.Header.Set("Cookie", "orvane_session=" + cookie);
  r.Body = body;
  Recorder w;
  s.ServeHTTP(w, r);
  return w;
}

std::string ErrorOf(const Recorder& w) {
  auto v = nlohmann::json::parse(w.Body(), nullptr, false);
  if (!v.is_object() || !v.contains("error") || !v["error"].is_string()) return "";
  return v["error"].get<std::string>();
}

TEST(Routes, EveryRouteAtEveryLevel) {
  auto notes = std::filesystem::temp_directory_path() / ("orvane-routes-" + std::to_string(peers::os::ProcessId()));
  std::filesystem::create_directories(notes);
  notify::Options no;
  no.Dir = notes.string();
  no.Host = "PC";
  // No token is stored, so nothing is sent; the bots would be on loopback.
  no.TelegramAPI = "http://127.0.0.1:9";
  no.ZaloAPI = "http://127.0.0.1:9";
  auto notifier = std::make_unique<notify::Notifier>(std::move(no));

  base::FakeClock simClock(Fixture::Start());
  transport::Sim sim({}, simClock);
  Fixture f(WithPIN(true), [&](Options& o) {
    o.Notifier = notifier.get();
    o.Sim = &sim;
  });
  std::string cookie = NewSession(ServerTest::Key(*f.server), f.server->config().PINHash,
                                  f.clock.Now().Add(std::chrono::hours(24 * 170)));
  ServerTest::SetInterfaces(*f.server, {});

  // What each route answers here (no store, the simulator, a notifier without
  // tokens, no update checker, no relay client) at full access and at view
  // access; every route but sign-in and sign-out refuses level none.
  struct Row {
    std::string method, target, body;
    Asked full, view;
  };
  const Asked viewOnly{403, "view_only"};
  const Row rows[] = {
      {"GET", "/api/state", "", {200, ""}, {200, ""}},
      {"GET", "/api/history?range=1h", "", {200, ""}, {200, ""}},
      {"GET", "/api/history?range=2h", "", {400, "bad_range"}, {400, "bad_range"}},
      {"GET", "/api/events?limit=5", "", {200, ""}, {200, ""}},
      {"GET", "/api/settings", "", {200, ""}, {200, ""}},
      {"PUT", "/api/settings", "{\"colour\":1}", {400, "bad_json"}, viewOnly},
      {"PUT", "/api/settings", "{} {}", {400, "bad_json"}, viewOnly},
      {"GET", "/api/settings/export", "", {200, ""}, viewOnly},
      {"POST", "/api/settings/import", "{}", {400, "invalid"}, viewOnly},
      {"POST", "/api/login", "{\"pin\":1}", {400, "bad_json"}, {400, "bad_json"}},
      {"POST", "/api/logout", "", {200, ""}, {200, ""}},
      {"POST", "/api/beeper", "{}", {400, "invalid"}, viewOnly},
      {"POST", "/api/postpone", "{}", {409, "no_countdown"}, viewOnly},
      {"POST", "/api/postpone", "{\"x\":1}", {400, "bad_json"}, viewOnly},
      {"POST", "/api/sim", "{}", {400, "invalid"}, viewOnly},
      {"POST", "/api/sim", "{\"inputVolts\":300.5}", {400, "invalid"}, viewOnly},
      {"POST", "/api/test", "{}", {400, "invalid"}, viewOnly},
      {"POST", "/api/shutdown", "{}", {400, "invalid"}, viewOnly},
      {"GET", "/api/raw", "", {200, ""}, viewOnly},
      {"GET", "/api/battery", "", {200, ""}, {200, ""}},
      {"GET", "/api/models", "", {200, ""}, {200, ""}},
      {"GET", "/api/export/history.csv?range=1h", "", {200, ""}, {200, ""}},
      {"GET", "/api/notify", "", {200, ""}, viewOnly},
      {"POST", "/api/notify/test", "{\"channel\":\"email\"}", {409, "not_ready"}, viewOnly},
      {"POST", "/api/notify/test", "{\"channel\":\"sms\"}", {404, "not_found"}, viewOnly},
      {"POST", "/api/notify/zalo/pair", "", {409, "not_ready"}, viewOnly},
      {"POST", "/api/notify/telegram/pair", "", {409, "not_ready"}, viewOnly},
      {"POST", "/api/remote/offer", "", {409, "remote_off"}, viewOnly},
      {"POST", "/api/remote/remove", "{\"x\":1}", {400, "bad_json"}, viewOnly},
      {"POST", "/api/update/install", "{}", {409, "no_update"}, viewOnly},
      {"POST", "/api/update/install", "{\"x\":1}", {400, "bad_json"}, viewOnly},
      {"POST", "/api/postpone", "{}x", {400, "bad_json"}, viewOnly},
      // The API catch-all: a named path with another method, a trailing
      // slash, a path no route names.
      {"POST", "/api/state", "{}", {404, "not_found"}, viewOnly},
      {"DELETE", "/api/settings", "", {404, "not_found"}, viewOnly},
      {"GET", "/api/login", "", {404, "not_found"}, {404, "not_found"}},
      {"GET", "/api/state/", "", {404, "not_found"}, {404, "not_found"}},
      {"GET", "/api/nothing", "", {404, "not_found"}, {404, "not_found"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target + " " + row.body);
    Recorder full = Serve(*f.server, row.method, row.target, row.body, "localhost:8765", "127.0.0.1:50000", "");
    EXPECT_EQ(full.Status(), row.full.status) << full.Body();
    EXPECT_EQ(ErrorOf(full), row.full.error) << full.Body();

    Recorder view =
        Serve(*f.server, row.method, row.target, row.body, "192.168.1.5:8765", "192.168.1.50:50000", cookie);
    EXPECT_EQ(view.Status(), row.view.status) << view.Body();
    EXPECT_EQ(ErrorOf(view), row.view.error) << view.Body();

    Recorder none = Serve(*f.server, row.method, row.target, row.body, "192.168.1.5:8765", "192.168.1.50:50000", "");
    bool open = row.target == "/api/login" || row.target == "/api/logout";
    if (!open) {
      EXPECT_EQ(none.Status(), 401) << none.Body();
      EXPECT_EQ(ErrorOf(none), "pin_required");
    }
  }
  // The stream needs a level like the others (its answers are tested with
  // the stream itself).
  Recorder stream = Serve(*f.server, "GET", "/api/stream", "", "192.168.1.5:8765", "192.168.1.50:50000", "");
  EXPECT_EQ(stream.Status(), 401);

  // A GET route answers HEAD too (the wire drops the body).
  Recorder head = Serve(*f.server, "HEAD", "/api/models", "", "localhost:8765", "127.0.0.1:50000", "");
  EXPECT_EQ(head.Status(), 200);

  // Unclean paths are sent to their clean form before any handler.
  for (const auto& [target, location] : {std::pair<std::string, std::string>{"/api", "/api/"},
                                         {"/api//state", "/api/state"},
                                         {"/api/./settings", "/api/settings"},
                                         {"/api/x/../models?a=1", "/api/models?a=1"}}) {
    Recorder w = Serve(*f.server, "GET", target, "", "localhost:8765", "127.0.0.1:50000", "");
    EXPECT_EQ(w.Status(), 301) << target;
    EXPECT_EQ(w.Sent().Get("Location"), location) << target;
  }
  std::filesystem::remove_all(notes);
}

}  // namespace
}  // namespace orvane::api
