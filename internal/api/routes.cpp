/*
 * Ties methods and paths to the handlers of Server::Impl and answers what no named route takes.
 * Unknown paths under /api/ end in handleAPI with a JSON error; other paths go to handleStatic,
 * which copies the request into the web file module's own type, lets that module fill an answer
 * and copies it back. Requests come here through the guard, which has stored their access level by
 * then.
 */
#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/webfile/webfile.h"

namespace orvane::api {

// The route table, in registration order: the state, the stream and
// sign-in, the endpoints, then the catch-alls (an unknown API path is 404
// not_found).
void Server::Impl::routes() {
  // Wraps a member function in the callable that mux_ takes. The inner lambda holds this, so the
  // table is valid only while this Impl stays at its address.
  auto bind = [this](void (Server::Impl::*h)(ResponseWriter&, Request&)) {
    return [this, h](ResponseWriter& w, Request& r) { (this->*h)(w, r); };
  };
  // A known path with a method not listed for it falls to the /api/ prefix: POST /api/state is
  // answered 404, not 405.
  mux_.Handle("GET", "/api/state", bind(&Server::Impl::handleState));
  mux_.Handle("GET", "/api/stream", bind(&Server::Impl::handleStream));
  mux_.Handle("POST", "/api/login", bind(&Server::Impl::handleLogin));
  mux_.Handle("POST", "/api/logout", bind(&Server::Impl::handleLogout));
  mux_.Handle("GET", "/api/history", bind(&Server::Impl::handleHistory));
  mux_.Handle("GET", "/api/events", bind(&Server::Impl::handleEvents));
  mux_.Handle("GET", "/api/settings", bind(&Server::Impl::handleSettings));
  mux_.Handle("PUT", "/api/settings", bind(&Server::Impl::handleSaveSettings));
  mux_.Handle("GET", "/api/settings/export", bind(&Server::Impl::handleExportSettings));
  mux_.Handle("POST", "/api/settings/import", bind(&Server::Impl::handleImportSettings));
  mux_.Handle("POST", "/api/settings/reset", bind(&Server::Impl::handleResetSettings));
  mux_.Handle("POST", "/api/beeper", bind(&Server::Impl::handleBeeper));
  mux_.Handle("POST", "/api/postpone", bind(&Server::Impl::handlePostpone));
  mux_.Handle("POST", "/api/sim", bind(&Server::Impl::handleSim));
  mux_.Handle("POST", "/api/test", bind(&Server::Impl::handleTest));
  mux_.Handle("POST", "/api/shutdown", bind(&Server::Impl::handleShutdown));
  mux_.Handle("GET", "/api/raw", bind(&Server::Impl::handleRaw));
  mux_.Handle("GET", "/api/battery", bind(&Server::Impl::handleBattery));
  mux_.Handle("GET", "/api/models", bind(&Server::Impl::handleModels));
  mux_.Handle("GET", "/api/export/history.csv", bind(&Server::Impl::handleExportHistory));
  mux_.Handle("GET", "/api/notify", bind(&Server::Impl::handleNotifyStatus));
  mux_.Handle("POST", "/api/notify/test", bind(&Server::Impl::handleNotifyTest));
  mux_.Handle("POST", "/api/notify/zalo/pair", [this](ResponseWriter& w, Request& r) { handlePair(w, r, "zalo"); });
  mux_.Handle("POST", "/api/notify/telegram/pair",
              [this](ResponseWriter& w, Request& r) { handlePair(w, r, "telegram"); });
  mux_.Handle("POST", "/api/remote/offer", bind(&Server::Impl::handleRemoteOffer));
  mux_.Handle("POST", "/api/remote/remove", bind(&Server::Impl::handleRemoveRemotePhone));
  mux_.Handle("POST", "/api/update/install", bind(&Server::Impl::handleUpdateInstall));
  // Both prefixes fit /api/nothing. The longer one has to win, or the file server would answer
  // unknown API paths.
  mux_.HandlePrefix("/api/", bind(&Server::Impl::handleAPI));
  mux_.HandlePrefix("/", bind(&Server::Impl::handleStatic));
}

void Server::Impl::handleAPI(ResponseWriter& w, Request&) { fail(w, 404, "not_found"); }

// A prefix route is registered without a method, so the method is tested here.
void Server::Impl::handleStatic(ResponseWriter& w, Request& r) {
  if (r.Method != "GET" && r.Method != "HEAD") {
    w.Header().Set("Allow", "GET, HEAD");
    PlainError(w, "method not allowed", 405);
    return;
  }
  if (!files_) {
    NotFound(w);
    return;
  }
  webfile::Request in;
  in.Method = r.Method;
  for (const auto& [k, v] : r.Header.All()) in.Header.Add(k, v);
  webfile::Response out;
  files_->Route(out, in, r.Path);
  // The file server's headers (its Content-Length included) go out as
  // they are.
  for (const auto& name : {"Content-Type", "Cache-Control", "X-Content-Type-Options"}) {
    // Add appends, so a value already set on w would go out beside the file server's own. It is
    // removed only where the file server brings a replacement.
    if (out.Header.Has(name)) w.Header().Del(name);
  }
  for (const auto& [k, v] : out.Header.Lines()) w.Header().Add(k, v);
  w.WriteHeader(out.Status);
  if (!out.Body.empty()) (void)w.Write(out.Body);
}

}  // namespace orvane::api
