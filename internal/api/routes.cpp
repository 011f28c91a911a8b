#include "internal/api/reply.h"
#include "internal/api/server.h"
#include "internal/webfile/webfile.h"

namespace orvane::api {

// The route table, in registration order: the frame's routes, the
// endpoints', then the catch-alls (an unknown API path is 404 not_found).
void Server::routes() {
  auto bind = [this](void (Server::*h)(ResponseWriter&, Request&)) {
    return [this, h](ResponseWriter& w, Request& r) { (this->*h)(w, r); };
  };
  mux_.Handle("GET", "/api/state", bind(&Server::handleState));
  mux_.Handle("GET", "/api/stream", bind(&Server::handleStream));
  mux_.Handle("POST", "/api/login", bind(&Server::handleLogin));
  mux_.Handle("POST", "/api/logout", bind(&Server::handleLogout));
  endpoints_->Register(mux_);
  mux_.HandlePrefix("/api/", bind(&Server::handleAPI));
  mux_.HandlePrefix("/", bind(&Server::handleStatic));
}

void Server::handleAPI(ResponseWriter& w, Request&) { fail(w, 404, "not_found"); }

void Server::handleState(ResponseWriter& w, Request& r) {
  writeJSON(w, 200, stateJSON(levelOf(r)));
}

void Server::handleStatic(ResponseWriter& w, Request& r) {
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
    if (out.Header.Has(name)) w.Header().Del(name);
  }
  for (const auto& [k, v] : out.Header.Lines()) w.Header().Add(k, v);
  w.WriteHeader(out.Status);
  if (!out.Body.empty()) (void)w.Write(out.Body);
}

}  // namespace orvane::api
