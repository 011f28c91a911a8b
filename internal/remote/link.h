// One signed-in relay connection and the phone sessions on it. The order of
// the locks is in client.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "internal/api/http.h"
#include "internal/base/mutex.h"
#include "internal/remote/client.h"
#include "internal/tunnel/session.h"

namespace orvane::remote {

// Close reasons the agent sends.
namespace reason {
inline constexpr uint8_t kSuperseded = 0, kNotAllowed = 2, kRevoked = 3, kSessionError = 4, kBusy = 6;
}

inline constexpr size_t kMaxSessions = 8;
inline constexpr size_t kSessionsPerPhone = 2;
inline constexpr size_t kMaxStreams = 4;
inline constexpr size_t kMaxRequest = 2048;

// Tasks a link starts (keep-alive, session timers, relayed requests); each
// is joined, finished ones as new ones start and the rest when the link ends.
class Tasks {
 public:
  ~Tasks() { Join(); }
  void Go(std::function<void()> fn) EXCLUDES(mu_);
  void Join() EXCLUDES(mu_);

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  base::Mutex mu_;
  std::list<Task> tasks_ GUARDED_BY(mu_);
};

struct Stream {
  base::CancelFunc cancel;
  bool events = false;     // the live state stream
  bool canceled = false;   // the phone called it off; it counts until its handler ends
};

class Link;

struct Session : std::enable_shared_from_this<Session> {
  Link* l = nullptr;
  uint32_t num = 0;
  uint64_t seq = 0;  // order of opening, for equal opening times
  Phone phone;
  base::Time opened;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;

  // Held around the handshake steps and around sealing and sending one
  // record, so records leave in the order of their counters.
  base::Mutex wmu;
  std::optional<tunnel::AgentHandshake> hs GUARDED_BY(wmu);
  std::optional<tunnel::Channel> ch GUARDED_BY(wmu);

  base::Mutex smu;
  std::map<uint32_t, Stream> streams GUARDED_BY(smu);

  // Seals and sends one record; refused once the session has ended.
  base::Error record(uint8_t kind, uint32_t stream, std::string_view body) EXCLUDES(wmu);
  base::Error request(uint32_t stream, std::string_view body) EXCLUDES(smu);
  base::Error receive(std::string_view payload) EXCLUDES(wmu, smu);
};

// The word of an error frame's code.
std::string errorCode(uint8_t code);

// Whether a relayed path may go to the dashboard.
bool validPath(std::string_view path);

class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(Client& c, std::unique_ptr<wsock::Conn> ws, tunnel::Identity key, const base::Context& attempt);
  ~Link();

  base::Error send(std::string_view frame);
  // Ends the link once: every session is cancelled without telling the relay
  // and the WebSocket is closed with 1001.
  void close() EXCLUDES(mu_);
  // Closes the link and waits for every task it started.
  void stop();
  std::pair<std::string, base::Error> serve();
  std::pair<std::string, base::Error> handle(const std::string& msg) EXCLUDES(mu_);
  void open(uint32_t num, const tunnel::ID& phone) EXCLUDES(mu_);
  void end(const std::shared_ptr<Session>& s, uint8_t why, bool tell) EXCLUDES(mu_);
  void dropUnlisted(const std::set<tunnel::ID>& keep) EXCLUDES(mu_);
  // Remote viewing was switched off: every session ends as revoked, telling
  // the relay, and no new one opens before the link closes.
  void revokeAll() EXCLUDES(mu_);
  std::string pair(std::string_view request, const tunnel::ID& phone);
  // Whether s is still the session under its number.
  bool current(const Session* s) EXCLUDES(mu_);

  Client& c;
  std::unique_ptr<wsock::Conn> ws;
  const tunnel::Identity key;
  const tunnel::ID device;
  uint64_t relayVersion = 0;  // the client's task only
  int staleTries = 0;         // the client's task only
  base::Context ctx = base::Context::Background();  // ends with the link
  Tasks tasks;

 private:
  base::CancelFunc cancel_;
  base::Mutex mu_ ACQUIRED_AFTER(Session::wmu);  // a session's record asks whether it is current
  std::map<uint32_t, std::shared_ptr<Session>> sessions_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  uint64_t opens_ GUARDED_BY(mu_) = 0;
  std::once_flag closeOnce_;
};

}  // namespace orvane::remote
