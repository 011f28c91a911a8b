/*
 * Runs a relay inside the test process that joins agents and phones over WebSocket links and
 * passes frames between them, giving each session a separate number on either side. A connection
 * starts as an HttpConn, which answers one plain request or turns into a Link; the link sends a
 * challenge, checks the signed reply and only then handles other frames. Links, routes and device
 * records belong to the single I/O thread. The public methods post work to that thread and wait
 * for it, or set atomics that it reads. Start must succeed before the posted calls have any
 * effect, and Stop ends the thread.
 */
#include "tests/peers/relay.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "internal/base/crypto.h"
#include "internal/base/names.h"
#include "internal/tunnel/allow.h"
#include "internal/tunnel/frames.h"
#include "internal/webfile/tree.h"
#include "internal/webfile/webfile.h"

namespace orvane::peers {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using tunnel::ID;

namespace {

struct Link;

// One side of a route: the link at the other end and the number valid there.
struct Route {
  // Weak, since the two ends of a session point at each other and strong pointers would keep both
  // links alive for good. Each use locks it and skips a peer that is gone.
  std::weak_ptr<Link> peer;
  uint32_t num = 0;
};

struct Tag {
  std::string tag;
  std::chrono::steady_clock::time_point made;
};

// Kept by device id apart from the link, so the list and the tags survive an agent's disconnect
// and are there when it signs in again.
struct Device {
  std::string list;  // the kept signed list, empty when none
  std::vector<Tag> tags;
};

constexpr size_t kMaxTags = 64;
constexpr auto kTagLife = 1h;
constexpr size_t kMaxMessage = 65536;
// The limit while the relay is set faulty, so that frames too big for the normal rules can get in
// and be passed on.
constexpr size_t kFaultyMessage = 1 << 20;

using orvane::base::Lower;

// The host of a Host header without its port; brackets of an IPv6 literal
// stay, as a browser's location.hostname has them.
std::string hostName(std::string_view h) {
  // "Example.com:80" gives "example.com" and "[::1]:8080" gives "[::1]". A bracket that is never
  // closed gives an empty name, for which route() drops the upgrade.
  if (!h.empty() && h[0] == '[') {
    auto end = h.find(']');
    return end == std::string_view::npos ? std::string() : Lower(std::string(h.substr(0, end + 1)));
  }
  return Lower(std::string(h.substr(0, h.find(':'))));
}

// The caller must have checked that f holds 16 bytes from at on; nothing is checked here.
ID idAt(std::string_view f, size_t at) {
  ID id;
  std::copy(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + 16),
            reinterpret_cast<char*>(id.bytes.data()));
  return id;
}

std::string_view idBytes(const ID& id) { return {reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()}; }

// A list starts with an eight-byte version and a one-byte count, then ids of 16 bytes each from
// offset 9. The size is checked along with the count: a list of 41 bytes that claims three ids has
// only two compared, since 9 + 16 * 2 is 41.
bool listHolds(std::string_view list, const ID& phone) {
  if (list.size() < 9) return false;
  size_t count = static_cast<uint8_t>(list[8]);
  for (size_t i = 0; i < count && 9 + 16 * (i + 1) <= list.size(); ++i)
    if (idAt(list, 9 + 16 * i) == phone) return true;
  return false;
}

// No list counts as version 0, so the first list a device sends must have version 1 or higher to
// be taken.
uint64_t listVersion(std::string_view list) { return list.size() >= 8 ? tunnel::rd64(list, 0) : 0; }

// Percent-decoding of a URL path; false for a broken escape or a NUL.
bool unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must be there: in "a%4" the escape is at 1, and 1 + 2 reaches the size 3, so it
    // is broken. "%41" passes and gives 4 * 16 + 1 = 65, an "A".
    if (i + 2 >= in.size()) return false;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace

struct Relay::State {
  // First member: destroyed last, after every socket below.
  net::io_context ioc{1};
  // Keeps ioc.run() from returning at a moment when no operation is pending; Stop lets it go.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  RelayOptions opts;
  std::unique_ptr<webfile::Files> files;

  // These are atomics because the test's thread sets or reads them directly, without posting to
  // the I/O thread.
  std::atomic<int64_t> delayMs{0};
  std::atomic<uint8_t> refuseAgent{0}, refusePhone{0};
  std::atomic<bool> faulty{false};
  std::atomic<size_t> refusals{0};

  // I/O thread only.
  bool stopping = false;
  // Owns the links from the upgrade until forget() drops them. The agents map below holds only
  // signed-in agents, at most one for a device id.
  std::set<std::shared_ptr<Link>> links;
  std::map<ID, std::shared_ptr<Link>> agents;
  std::map<ID, Device> devices;

  void accept();
  void serveHttp(tcp::socket s);
  void endSessions(Link& l, uint8_t toPeer);
  void forget(const std::shared_ptr<Link>& l);
};

namespace {

// One WebSocket connection, of an agent or of a phone. Each pending operation holds a shared
// pointer to the link, so it outlives its removal from the state's set until the last handler has
// run.
struct Link : std::enable_shared_from_this<Link> {
  Link(Relay::State& s, beast::tcp_stream stream, bool agentEnd)
      : st(s), ws(std::move(stream)), agent(agentEnd), timer(s.ioc) {}

  Relay::State& st;
  websocket::stream<beast::tcp_stream> ws;
  bool agent;
  net::steady_timer timer;
  beast::flat_buffer buf;
  std::string host, challenge, pub;
  ID id;
  // A dead link does nothing more. A closing one takes no new frames, in or out, but still sends
  // its queue. The writing flag marks that one write or close is under way.
  bool signedIn = false, dead = false, closing = false, writing = false;
  struct Out {
    std::string bytes;
    bool text = false;
  };
  // The front entry is the buffer of the write under way. A deque leaves its elements in place
  // when more are pushed at the back, so queueing during a write does not move those bytes.
  std::deque<Out> out;

  // Agent link: relay's session and request numbers to the phone's.
  std::map<uint32_t, Route> sessions, requests;
  uint32_t nextSession = 1, nextRequest = 1;
  // Phone link: phone's session numbers to the agent's.
  std::map<uint32_t, Route> phoneSessions;

  http::request<http::string_body> upgrade;  // kept until the accept completes

  void start(http::request<http::string_body> req) {
    upgrade = std::move(req);
    // Thirty seconds for the handshakes, no limit on idle time and no pings: a quiet link stays
    // open until one end or the test closes it.
    ws.set_option(websocket::stream_base::timeout{30s, websocket::stream_base::none(), false});
    ws.binary(true);
    auto self = shared_from_this();
    ws.async_accept(upgrade, [self](beast::error_code ec) {
      if (ec) return self->fail();
      // The challenge must exist before the first frame is read, because signIn checks the
      // signature against it.
      self->hello();
      self->read();
    });
  }

  void hello() {
    auto r = base::RandomBytes(32);
    challenge = r ? *r : std::string(32, '\x5a');
    send(tunnel::join({std::string{char(tunnel::frame::kHello), char(1)}, challenge,
                       std::string(1, static_cast<char>(host.size())), host}));
  }

  void read() {
    if (dead) return;
    // Set again before each read, so a change by SetFaulty counts from the next read that starts.
    ws.read_message_max(st.faulty ? kFaultyMessage : kMaxMessage);
    auto self = shared_from_this();
    ws.async_read(buf, [self](beast::error_code ec, size_t) {
      if (ec) return self->fail();
      bool text = self->ws.got_text();
      std::string msg = beast::buffers_to_string(self->buf.data());
      self->buf.consume(self->buf.size());
      if (text) return self->fail();  // binary frames only on these links
      auto ms = self->st.delayMs.load();
      if (ms <= 0) {
        self->handle(msg);
        return self->read();
      }
      // The next read starts only after this message is handled, which keeps the order but adds
      // the delays up: with 100 ms, three messages that arrive together are handled after about
      // 100, 200 and 300 ms.
      self->timer.expires_after(std::chrono::milliseconds(ms));
      self->timer.async_wait([self, msg = std::move(msg)](beast::error_code) {
        // Cancelling the timer in fail() also runs this handler, so it must look at dead before it
        // touches the frame.
        if (self->dead) return;
        self->handle(msg);
        self->read();
      });
    });
  }

  void send(std::string bytes, bool text = false) {
    if (dead || closing) return;
    out.push_back({std::move(bytes), text});
    // A WebSocket stream allows one write at a time. While one is under way the frame just waits,
    // since the write's handler calls write() again.
    if (!writing) write();
  }

  // Sends what is queued, then a normal close.
  void closeAfter() {
    if (dead || closing) return;
    closing = true;
    if (!writing) write();
  }

  void write() {
    if (dead) return;
    auto self = shared_from_this();
    if (out.empty()) {
      // An empty queue means idle, or, once closeAfter() has been called, that everything has gone
      // out and the close frame may follow.
      if (!closing) return;
      writing = true;
      ws.async_close(websocket::close_code::normal, [self](beast::error_code) {
        self->writing = false;
        self->fail();
      });
      return;
    }
    writing = true;
    ws.text(out.front().text);
    ws.async_write(net::buffer(out.front().bytes), [self](beast::error_code ec, size_t) {
      self->writing = false;
      if (ec) return self->fail();
      // Taken off only after the write is done, as the stream reads from this string until then.
      self->out.pop_front();
      self->write();
    });
  }

  // Cuts the connection without a close frame and drops its routes.
  void cut() {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).close();
    fail();
  }

  void fail() {
    if (dead) return;
    // Set before anything else: closing the stream makes pending handlers call fail() again, and
    // forget() sends to other links, so a second entry must return at once.
    dead = true;
    timer.cancel();
    beast::get_lowest_layer(ws).close();
    st.forget(shared_from_this());
  }

  void refuse(uint8_t code) {
    send(std::string{char(tunnel::frame::kError), static_cast<char>(code)});
    closeAfter();
  }

  void handle(const std::string& f) {
    // A link that has been refused stays open until its error frame is out; what it sends
    // meanwhile is ignored.
    if (dead || closing) return;
    if (!signedIn) return signIn(f);
    if (agent)
      fromAgent(f);
    else
      fromPhone(f);
  }

  void signIn(std::string_view f) {
    // One type byte, a 65-byte public key and a 64-byte signature make 130. Any other first frame
    // is refused with code 2.
    if (f.size() != 130 || tunnel::Type(f) != tunnel::frame::kAuth) return refuse(2);
    // A refusal the test has asked for comes before the key is looked at; 0 means none is set.
    uint8_t refused = agent ? st.refuseAgent.load() : st.refusePhone.load();
    if (refused) return refuse(refused);
    std::string key(f.substr(1, 65));
    auto label = agent ? tunnel::kAgentAuthLabel : tunnel::kPhoneAuthLabel;
    if (!tunnel::ValidPublicKey(key) ||
        !tunnel::Verify(key, tunnel::AuthMessage(label, host, challenge, key), f.substr(66)))
      return refuse(2);
    pub = key;
    signedIn = true;
    if (!agent) {
      id = tunnel::PhoneID(pub);
      send(std::string(1, char(tunnel::frame::kReady)));
      return;
    }
    id = tunnel::DeviceID(pub);
    auto it = st.agents.find(id);
    // A second sign-in for the same device takes over. The older link leaves the map and its
    // phones get a close with reason 1 before it is refused with code 8. The copied pointer keeps
    // it alive once the map entry is gone.
    if (it != st.agents.end() && it->second.get() != this) {
      auto old = it->second;
      st.agents.erase(it);
      st.endSessions(*old, 1);
      old->refuse(8);
    }
    st.agents[id] = shared_from_this();
    // The agent learns which list the relay keeps from its version and digest, and can tell
    // whether to send a newer one. A device seen for the first time gets version 0.
    const auto& list = st.devices[id].list;
    send(tunnel::join({std::string(1, char(tunnel::frame::kReady)), tunnel::u64(listVersion(list)),
                       tunnel::ListDigest(list)}));
  }

  // Ends the session with relay number n on this agent link: both ends get
  // `close` with reason.
  void endAgentSession(uint32_t n, uint8_t reason) {
    auto it = sessions.find(n);
    if (it == sessions.end()) return;
    send(tunnel::Close(n, reason));
    if (auto p = it->second.peer.lock()) {
      p->send(tunnel::Close(it->second.num, reason));
      p->phoneSessions.erase(it->second.num);
    }
    sessions.erase(it);
  }

  // A break leads to the refusal count at the end; a return means the frame was dealt with. A
  // frame for an unknown session or request is dropped uncounted, since the other end may have
  // closed it while the frame was on its way.
  void fromAgent(std::string_view f) {
    switch (tunnel::Type(f)) {
      case tunnel::frame::kData: {
        if (f.size() < 5) break;
        uint32_t n = tunnel::rd32(f, 1);
        auto it = sessions.find(n);
        if (it == sessions.end()) return;
        auto payload = f.substr(5);
        // An empty or oversized payload ends the session at both ends with reason 2 but leaves the
        // link open. In faulty mode it is passed on as it is.
        if (!st.faulty && (payload.empty() || payload.size() > tunnel::kMaxDataPayload)) {
          ++st.refusals;
          return endAgentSession(n, 2);
        }
        // Only the number changes: if the agent's session 7 is the phone's session 3, data for 7
        // goes out as data for 3.
        if (auto p = it->second.peer.lock()) p->send(tunnel::Data(it->second.num, payload));
        return;
      }
      case tunnel::frame::kClose: {
        if (f.size() != 6) break;
        auto it = sessions.find(tunnel::rd32(f, 1));
        if (it == sessions.end()) return;
        // The phone's route goes too, and before this one is erased, because it->second holds the
        // number to remove there.
        if (auto p = it->second.peer.lock()) {
          p->send(tunnel::Close(it->second.num, static_cast<uint8_t>(f[5])));
          p->phoneSessions.erase(it->second.num);
        }
        sessions.erase(it);
        return;
      }
      case tunnel::frame::kPairResult: {
        if (f.size() < 5) break;
        auto it = requests.find(tunnel::rd32(f, 1));
        if (it == requests.end()) return;
        if (auto p = it->second.peer.lock()) p->send(tunnel::PairResult(it->second.num, f.substr(5)));
        // A request gets one result; a second one with the same number finds no entry and is
        // dropped.
        requests.erase(it);
        return;
      }
      case tunnel::frame::kPairOffer: {
        if (f.size() != 17) break;
        auto& tags = st.devices[id].tags;
        auto now = std::chrono::steady_clock::now();
        // Expired tags go first, so they do not push out live ones. If 64 still remain, the front
        // one, which is the oldest, makes room.
        std::erase_if(tags, [&](const Tag& t) { return now - t.made > kTagLife; });
        if (tags.size() >= kMaxTags) tags.erase(tags.begin());
        tags.push_back({std::string(f.substr(1)), now});
        return;
      }
      case tunnel::frame::kAllow: {
        auto list = f.substr(1);
        auto& dev = st.devices[id];
        // The sizes run from 73, the nine bytes of version and count plus 64 more, to 585, which
        // adds 512 bytes or 32 ids. The version must rise: with 5 kept, another 5 or a 4 is
        // answered with error 6 and the kept list stays.
        if (list.size() < 73 || list.size() > 585 || !tunnel::VerifyAllowList(pub, list) ||
            listVersion(list) <= listVersion(dev.list)) {
          send(std::string{char(tunnel::frame::kError), char(6)});
          return;
        }
        dev.list = std::string(list);
        send(std::string(1, char(tunnel::frame::kAllowOK)) + tunnel::u64(listVersion(list)));
        return;
      }
      default:
        break;
    }
    ++st.refusals;  // an unknown or malformed frame from an agent: ignored
  }

  void fromPhone(std::string_view f) {
    switch (tunnel::Type(f)) {
      case tunnel::frame::kOpen: {
        if (f.size() != 21) break;
        ID device = idAt(f, 1);
        uint32_t num = tunnel::rd32(f, 17);
        auto a = st.agents.find(device);
        // Reason 1 says the device is not connected. Reason 2, below, says this phone is not on
        // its list, and only that one counts as a refusal.
        if (a == st.agents.end() || a->second->dead) return send(tunnel::Close(num, 1));
        if (!listHolds(st.devices[device].list, id)) {
          ++st.refusals;
          return send(tunnel::Close(num, 2));
        }
        auto& ag = *a->second;
        // A number the phone uses again replaces its older session.
        if (auto old = phoneSessions.find(num); old != phoneSessions.end()) {
          // Only the agent is told that the older session ended. A close to the phone would carry
          // the number it has just used for the new one.
          if (auto p = old->second.peer.lock()) {
            p->send(tunnel::Close(old->second.num, 2));
            p->sessions.erase(old->second.num);
          }
          phoneSessions.erase(old);
        }
        // Takes the next number that is neither 0 nor in use. After 4294967295 the counter wraps
        // to 0, which the loop skips, so numbering goes on from 1 or the next free number.
        uint32_t n = ag.nextSession;
        while (n == 0 || ag.sessions.contains(n)) ++n;
        ag.nextSession = n + 1;
        // Both routes are in place before either end hears of the session, and the open is queued
        // to the agent ahead of any data from the phone.
        ag.sessions[n] = {weak_from_this(), num};
        phoneSessions[num] = {a->second, n};
        ag.send(tunnel::join({std::string(1, char(tunnel::frame::kOpen)), tunnel::u32(n), idBytes(id)}));
        send(std::string(1, char(tunnel::frame::kOpened)) + tunnel::u32(num));
        return;
      }
      case tunnel::frame::kData: {
        if (f.size() < 5) break;
        uint32_t num = tunnel::rd32(f, 1);
        auto it = phoneSessions.find(num);
        if (it == phoneSessions.end()) return;
        auto payload = f.substr(5);
        auto p = it->second.peer.lock();
        // The same payload rule as for agents, but here the phone's link holds the route, so the
        // agent's entry is removed through the peer.
        if (!st.faulty && (payload.empty() || payload.size() > tunnel::kMaxDataPayload)) {
          ++st.refusals;
          send(tunnel::Close(num, 2));
          if (p) {
            p->send(tunnel::Close(it->second.num, 2));
            p->sessions.erase(it->second.num);
          }
          phoneSessions.erase(it);
          return;
        }
        if (p) p->send(tunnel::Data(it->second.num, payload));
        return;
      }
      case tunnel::frame::kPair: {
        // The type, a 16-byte device id, a four-byte number and a 16-byte tag make 37 bytes; the
        // rest is the request.
        if (f.size() < 37) break;
        ID device = idAt(f, 1);
        uint32_t num = tunnel::rd32(f, 17);
        std::string_view tag = f.substr(21, 16), request = f.substr(37);
        if (!st.faulty && (request.empty() || request.size() > tunnel::kMaxPairRequest)) {
          ++st.refusals;
          return send(tunnel::Close(num, 2));
        }
        auto a = st.agents.find(device);
        if (a == st.agents.end() || a->second->dead) return send(tunnel::Close(num, 1));
        auto& tags = st.devices[device].tags;
        auto now = std::chrono::steady_clock::now();
        // The age is checked again here because old tags are removed only when a new offer comes
        // in.
        bool known = std::any_of(tags.begin(), tags.end(),
                                 [&](const Tag& t) { return t.tag == tag && now - t.made <= kTagLife; });
        if (!known) {
          ++st.refusals;
          return send(tunnel::Close(num, 2));
        }
        auto& ag = *a->second;
        uint32_t r = ag.nextRequest;
        while (r == 0 || ag.requests.contains(r)) ++r;
        ag.nextRequest = r + 1;
        // Only the agent's link keeps the request. If the phone leaves first, the entry stays
        // until the result arrives or the agent's link ends, and its weak pointer then finds
        // nobody.
        ag.requests[r] = {weak_from_this(), num};
        ag.send(tunnel::join({std::string(1, char(tunnel::frame::kPair)), tunnel::u32(r), idBytes(id), request}));
        return;
      }
      default:
        break;
    }
    ++st.refusals;
  }
};

// One plain HTTP connection: /v1/info, the web files, or the upgrade to a
// WebSocket link.
struct HttpConn : std::enable_shared_from_this<HttpConn> {
  HttpConn(Relay::State& s, tcp::socket sock) : st(s), stream(std::move(sock)) {}
  Relay::State& st;
  beast::tcp_stream stream;
  beast::flat_buffer buf;
  http::request<http::string_body> req;

  void read() {
    req = {};
    // One deadline for both reading the request and writing the answer, as it is not set again in
    // between.
    stream.expires_after(60s);
    auto self = shared_from_this();
    http::async_read(stream, buf, req, [self](beast::error_code ec, size_t) {
      if (ec) {
        beast::error_code ignored;
        self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      self->route();
    });
  }

  void route() {
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(req) && (path == "/v1/agent" || path == "/v1/phone")) {
      // The WebSocket stream has timeouts of its own, so the deadline from read() must be off
      // before the stream moves into the link.
      stream.expires_never();
      auto link = std::make_shared<Link>(st, std::move(stream), path == "/v1/agent");
      link->host = st.opts.host.empty() ? hostName(std::string(req[http::field::host])) : st.opts.host;
      // The link is not in the set yet, so returning here destroys it and closes the connection
      // without an answer.
      if (link->host.empty() || link->host.size() > tunnel::kMaxHost || st.stopping) return;
      st.links.insert(link);
      link->start(std::move(req));
      return;
    }
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(req.version());
    res->keep_alive(false);
    std::string decoded;
    // A path with a broken escape ends up with an empty name and so gets the 404 below.
    std::string name = unescape(path, decoded) ? webfile::NameOf(decoded) : std::string();
    if (path == "/v1/info") {
      res->result(http::status::ok);
      res->set(http::field::content_type, "application/json");
      res->set(http::field::cache_control, "no-store");
      res->body() = std::string("{\"relay\":true,\"dev\":") + (st.opts.dev ? "true" : "false") + "}";
      res->prepare_payload();
    } else if (name.empty() || name == "lib" || name.starts_with("lib/") || name == "map3d.js" ||
               name.starts_with("v1/")) {
      res->result(http::status::not_found);
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->body() = "404 page not found\n";
      res->prepare_payload();
    } else {
      webfile::Request r;
      r.Method = std::string(req.method_string());
      for (const auto& h : req) r.Header.Add(std::string(h.name_string()), std::string(h.value()));
      webfile::Response w;
      st.files->Route(w, r, decoded);
      res->result(static_cast<unsigned>(w.Status));
      // insert keeps repeated headers as separate lines, where set would leave only the last.
      for (const auto& [k, v] : w.Header.Lines()) res->insert(k, v);
      res->body() = std::move(w.Body);
    }
    auto self = shared_from_this();
    // The handler holds res because the write reads from it until it is done.
    http::async_write(stream, *res, [self, res](beast::error_code, size_t) {
      beast::error_code ignored;
      self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }
};

}  // namespace

void Relay::State::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
    // Closing the acceptor in Stop completes this wait with an error, and the chain of accepts
    // ends here.
    if (ec || stopping) return;
    std::make_shared<HttpConn>(*this, std::move(s))->read();
    accept();
  });
}

// Tells the other end of every session and pairing request of link l that
// it is gone, and forgets the routes.
void Relay::State::endSessions(Link& l, uint8_t toPeer) {
  if (l.agent) {
    for (auto& [n, r] : l.sessions)
      if (auto p = r.peer.lock()) {
        p->send(tunnel::Close(r.num, toPeer));
        p->phoneSessions.erase(r.num);
      }
    for (auto& [n, r] : l.requests)
      if (auto p = r.peer.lock()) p->send(tunnel::Close(r.num, toPeer));
    l.sessions.clear();
    l.requests.clear();
  } else {
    for (auto& [num, r] : l.phoneSessions)
      if (auto p = r.peer.lock()) {
        p->send(tunnel::Close(r.num, toPeer));
        p->sessions.erase(r.num);
      }
    l.phoneSessions.clear();
  }
}

void Relay::State::forget(const std::shared_ptr<Link>& l) {
  endSessions(*l, 1);
  if (l->agent && l->signedIn) {
    auto it = agents.find(l->id);
    // The entry may already belong to a newer link of the same device, as after the takeover in
    // signIn, so it goes only if it is still this one.
    if (it != agents.end() && it->second == l) agents.erase(it);
  }
  links.erase(l);
}

Relay::Relay(RelayOptions opts) : opts_(std::move(opts)), st_(std::make_shared<State>()) {}

Relay::~Relay() { Stop(); }

std::string Relay::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool Relay::Start() {
  auto& st = *st_;
  st.opts = opts_;
  st.files = webfile::Files::New(opts_.web.empty() ? webfile::BuiltIn() : webfile::Folder(opts_.web));
  std::string hostPart = opts_.listen, portPart = "0";
  // The last colon splits off the port: "[::1]:8080" gives host "::1" and port 8080. Without a
  // colon the port is 0 and the system picks a free one.
  auto colon = opts_.listen.rfind(':');
  if (colon != std::string::npos) {
    hostPart = opts_.listen.substr(0, colon);
    portPart = opts_.listen.substr(colon + 1);
  }
  if (hostPart.size() >= 2 && hostPart.front() == '[' && hostPart.back() == ']')
    hostPart = hostPart.substr(1, hostPart.size() - 2);
  beast::error_code ec;
  auto addr = net::ip::make_address(hostPart, ec);
  if (ec) {
    error_ = "relay: bad listen address " + opts_.listen;
    return false;
  }
  int port = 0;
  try {
    port = std::stoi(portPart);
  } catch (...) {
    // Text that is no number, or is too big for an int, becomes -1 and fails the range check
    // below.
    port = -1;
  }
  if (port < 0 || port > 65535) {
    error_ = "relay: bad listen port " + portPart;
    return false;
  }
  tcp::endpoint ep(addr, static_cast<uint16_t>(port));
  st.acceptor.open(ep.protocol(), ec);
  if (!ec) st.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) st.acceptor.bind(ep, ec);
  if (!ec) st.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error_ = "relay: listen on " + opts_.listen + ": " + ec.message();
    return false;
  }
  port_ = st.acceptor.local_endpoint().port();
  st.work.emplace(st.ioc.get_executor());
  // Called directly, which is fine only because the I/O thread does not run yet.
  st.accept();
  st.thread = std::thread([s = st_] { s->ioc.run(); });
  return true;
}

namespace {

// Runs f on the relay's I/O thread and waits for its result.
template <typename F>
auto onIO(Relay::State& st, F f) -> decltype(f()) {
  using R = decltype(f());
  // With no thread to run the posted work, the wait below would never end, so calls before Start
  // or after Stop get an empty result. Calling this from the I/O thread itself would block it on
  // its own work.
  if (!st.thread.joinable()) return R{};
  std::promise<R> p;
  auto fut = p.get_future();
  // Capturing by reference works because the caller stays in this function until the result is
  // set.
  net::post(st.ioc, [&] {
    try {
      p.set_value(f());
    } catch (...) {
      p.set_exception(std::current_exception());
    }
  });
  return fut.get();
}

bool atEnd(const Link& l, RelayEnd end) {
  return end == RelayEnd::kAll || (end == RelayEnd::kAgents) == l.agent;
}

}  // namespace

void Relay::Stop() {
  auto& st = *st_;
  if (!st.thread.joinable()) return;
  onIO(st, [&] {
    st.stopping = true;
    beast::error_code ec;
    st.acceptor.close(ec);
    // A copy, because each cut() goes through fail() and forget(), which erase from st.links.
    auto all = st.links;
    for (auto& l : all) l->cut();
    st.agents.clear();
    st.links.clear();
    return true;
  });
  st.work.reset();
  st.ioc.stop();
  st.thread.join();
}

void Relay::Drop(RelayEnd end) {
  onIO(*st_, [&] {
    auto all = st_->links;
    for (auto& l : all)
      if (atEnd(*l, end)) l->cut();
    return true;
  });
}

void Relay::SetDelay(std::chrono::milliseconds d) { st_->delayMs = d.count(); }

// Applies to sign-ins from now on; links already signed in stay. Code 0 lifts the refusal.
void Relay::RefuseSignIn(RelayEnd end, uint8_t code) {
  if (end != RelayEnd::kPhones) st_->refuseAgent = code;
  if (end != RelayEnd::kAgents) st_->refusePhone = code;
}

// The bytes go out as given, with no session number translated. Links that have not signed in are
// passed over.
void Relay::Inject(RelayEnd end, std::string bytes) {
  onIO(*st_, [&] {
    for (auto& l : st_->links)
      if (l->signedIn && atEnd(*l, end)) l->send(bytes);
    return true;
  });
}

void Relay::InjectText(RelayEnd end, std::string text) {
  onIO(*st_, [&] {
    // These links carry binary frames only, so a text message shows how the other end takes a
    // breach of that.
    for (auto& l : st_->links)
      if (l->signedIn && atEnd(*l, end)) l->send(text, true);
    return true;
  });
}

void Relay::CloseSessions(uint8_t reason) {
  onIO(*st_, [&] {
    for (auto& [id, a] : st_->agents) {
      // The numbers are collected first because endAgentSession erases from the map that holds
      // them.
      std::vector<uint32_t> nums;
      for (auto& [n, r] : a->sessions) nums.push_back(n);
      for (auto n : nums) a->endAgentSession(n, reason);
    }
    return true;
  });
}

void Relay::SetFaulty(bool on) { st_->faulty = on; }

bool Relay::AgentConnected(const ID& device) {
  return onIO(*st_, [&] { return st_->agents.contains(device); });
}

std::string Relay::KeptList(const ID& device) {
  return onIO(*st_, [&] {
    auto it = st_->devices.find(device);
    return it == st_->devices.end() ? std::string() : it->second.list;
  });
}

size_t Relay::Offers(const ID& device) {
  return onIO(*st_, [&] {
    auto it = st_->devices.find(device);
    return it == st_->devices.end() ? size_t{0} : it->second.tags.size();
  });
}

size_t Relay::Sessions() {
  return onIO(*st_, [&] {
    size_t n = 0;
    // Counted on the agents' side alone, since each session also has an entry on its phone's link.
    for (auto& [id, a] : st_->agents) n += a->sessions.size();
    return n;
  });
}

size_t Relay::PhonesConnected() {
  return onIO(*st_, [&] {
    size_t n = 0;
    for (auto& l : st_->links) n += (!l->agent && l->signedIn) ? 1 : 0;
    return n;
  });
}

// Counts malformed frames, payloads outside the limits, phones not on the list and unknown tags.
// Refused sign-ins and rejected lists are not included.
size_t Relay::Refusals() { return st_->refusals.load(); }

}  // namespace orvane::peers
