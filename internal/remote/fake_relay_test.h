// A relay link in memory for the relay client's tests: the test plays the
// relay through FakeConn, and a phone through FakePhone; the dashboard is
// FakeHost.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/eventually_test.h"
#include "internal/remote/client.h"
#include "internal/tunnel/allow.h"
#include "internal/tunnel/frames.h"
#include "internal/tunnel/pairing.h"
#include "internal/tunnel/session.h"

namespace orvane::remote::testing {

using base::testing::kWaitLimit;

// The WebSocket as the relay sees it: what the agent writes lands in out,
// what the relay pushes is read by the agent.
class FakeConn {
 public:
  // A pushed message also counts as a sign of life, so it moves the time that LastSeen reports.
  void Push(std::string msg) {
    std::lock_guard lock(mu_);
    in_.push_back(std::move(msg));
    seen_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }
  // The next message the agent wrote; none when none came in time or the
  // connection closed with nothing left.
  std::optional<std::string> Next(std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !out_.empty() || closed_; });
    // Decided by what is left and not by closed_, so messages written before a close can still be
    // taken.
    if (out_.empty()) return std::nullopt;
    std::string m = std::move(out_.front());
    out_.pop_front();
    return m;
  }
  // Messages written so far and not yet taken.
  size_t Pending() {
    std::lock_guard lock(mu_);
    return out_.size();
  }
  bool WaitClosed(std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return closed_; });
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  int CloseCode() {
    std::lock_guard lock(mu_);
    return code_;
  }
  std::string CloseReason() {
    std::lock_guard lock(mu_);
    return reason_;
  }
  int Pings() {
    std::lock_guard lock(mu_);
    return pings_;
  }
  void AnswerPings(bool on) {
    std::lock_guard lock(mu_);
    answer_ = on;
  }
  // The relay hangs up.
  void Drop() { closeWith(1006, ""); }

  // ---- The agent's side.
  base::Result<std::string> read() {
    std::unique_lock lock(mu_);
    for (;;) {
      // A close comes before queued messages: what was pushed but not yet read when the connection
      // closed does not reach the agent.
      if (closed_) return base::Fail(wsock::ErrClosed);
      if (!in_.empty()) {
        std::string m = std::move(in_.front());
        in_.pop_front();
        return m;
      }
      // The zero time stands for no deadline. After a wake-up the loop starts over and looks at
      // the state and the deadline afresh.
      if (deadline_ != base::SteadyTime{}) {
        // A timeout counts only when nothing arrived at the last moment; a message or close found
        // then is handled in the next round.
        if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && in_.empty() && !closed_) {
          // A missed deadline closes the connection for both sides and leaves the close code at 0.
          closed_ = true;
          cv_.notify_all();
          return base::Fail(base::Error::New("read deadline"));
        }
      } else {
        cv_.wait(lock);
      }
    }
  }
  base::Error write(std::string_view msg) {
    std::lock_guard lock(mu_);
    if (closed_) return wsock::ErrClosed;
    out_.emplace_back(msg);
    cv_.notify_all();
    return {};
  }
  base::Error ping() {
    std::lock_guard lock(mu_);
    if (closed_) return wsock::ErrClosed;
    // Counted even with answers off, so a test can tell an ignored ping from one that was not
    // sent. The answer itself is no message, just a newer seen_.
    pings_++;
    if (answer_) seen_ = std::chrono::steady_clock::now();
    cv_.notify_all();
    return {};
  }
  // The first close sets code and reason and later ones change nothing, so the test sees which
  // side ended the link: Drop leaves 1006, the client's close 1001.
  void closeWith(int code, std::string_view reason) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    code_ = code;
    reason_ = std::string(reason);
    cv_.notify_all();
  }
  base::SteadyTime seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Wakes the reader, which may be asleep under the old deadline or without one.
  void deadline(base::SteadyTime t) {
    std::lock_guard lock(mu_);
    deadline_ = t;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  // Shared by both directions and by waits for a close, hence notify_all: waking a single waiter
  // could pick one whose condition is not met.
  std::condition_variable cv_;
  std::deque<std::string> in_, out_;
  bool closed_ = false;
  int code_ = 0;
  std::string reason_;
  int pings_ = 0;
  bool answer_ = true;
  // Real steady time and not the rig's clock, because the keep-alive in Link compares it with
  // steady_clock.
  base::SteadyTime seen_ = std::chrono::steady_clock::now();
  base::SteadyTime deadline_{};
};

// What the client holds: a handle on the shared FakeConn.
class ConnHandle final : public wsock::Conn {
 public:
  // Shared with the Rig, so a test can read the close code even after the client has destroyed its
  // handle.
  explicit ConnHandle(std::shared_ptr<FakeConn> c) : c_(std::move(c)) {}
  base::Result<std::string> ReadMessage() override { return c_->read(); }
  base::Error WriteMessage(std::string_view msg, std::chrono::nanoseconds) override { return c_->write(msg); }
  base::Error Ping(std::chrono::nanoseconds) override { return c_->ping(); }
  base::Error Close(int code, std::string_view reason) override {
    c_->closeWith(code, reason);
    return {};
  }
  base::SteadyTime LastSeen() const override { return c_->seen(); }
  void SetReadDeadline(base::SteadyTime t) override { c_->deadline(t); }
  std::string RemoteAddr() const override { return "127.0.0.1:1"; }

 private:
  std::shared_ptr<FakeConn> c_;
};

// The dashboard's side: phones and the signed list in memory.
class FakeHost final : public api::Host {
 public:
  // Pairing the same ID again replaces its entry in phones, while names gains one entry for each
  // stored call.
  base::Error AddRemotePhone(const tunnel::ID& phone, const std::string& publicKey, const std::string& name) override {
    {
      std::lock_guard lock(mu);
      if (failStore) return base::Error::New("disk full");
      std::erase_if(phones, [&](const Phone& p) { return p.ID == phone; });
      phones.push_back({phone, publicKey});
      names.push_back(name);
    }
    // Called after mu is released: the client may read phones and list back, and one thread cannot
    // lock mu twice.
    if (client != nullptr) client->PhonesChanged();
    return {};
  }
  std::pair<uint64_t, std::string> RemoteList() const override {
    std::lock_guard lock(mu);
    // Read under one lock, so the version belongs to the list beside it.
    return {version, list};
  }
  std::vector<Phone> RemotePhones() const override {
    std::lock_guard lock(mu);
    return phones;
  }
  void ServeRemote(const base::Context& ctx, const tunnel::ID& phone, const std::string& method,
                   const std::string& path, api::ResponseWriter& w) override {
    std::function<void(const base::Context&, const std::string&, const std::string&, api::ResponseWriter&)> fn;
    {
      std::lock_guard lock(mu);
      // The handler is copied and then run without the lock, so it may itself call methods of this
      // host and does not block other threads.
      fn = serve;
      served.push_back(method + " " + path);
      (void)phone;
    }
    if (fn) {
      fn(ctx, method, path, w);
    } else {
      w.Header().Set("Content-Type", "application/json; charset=utf-8");
      (void)w.Write("{\"path\":\"" + path + "\"}");
    }
  }
  base::Error SetRemoteList(uint64_t v, const std::string& l) override {
    std::lock_guard lock(mu);
    if (failStore) return base::Error::New("disk full");
    // Lists move forward only: an equal or lower version is left out, yet still reported as
    // success.
    if (v > version) {
      version = v;
      list = l;
    }
    return {};
  }
  // Does not notify the client, unlike AddRemotePhone.
  void RemovePhone(const tunnel::ID& id) {
    std::lock_guard lock(mu);
    std::erase_if(phones, [&](const Phone& p) { return p.ID == id; });
  }
  std::vector<std::string> Served() {
    std::lock_guard lock(mu);
    return served;
  }

  // Guards the fields below, except client. Tests fill them directly before Start; while the
  // client runs, its threads use them too.
  mutable std::mutex mu;
  std::vector<Phone> phones;
  std::vector<std::string> names;
  uint64_t version = 0;
  std::string list;
  // Makes both AddRemotePhone and SetRemoteList fail before they change anything.
  bool failStore = false;
  Client* client = nullptr;
  std::vector<std::string> served;
  std::function<void(const base::Context&, const std::string&, const std::string&, api::ResponseWriter&)> serve;
};

// A paired phone: its key, and its side of a session's handshake and records.
struct FakePhone {
  // Declared before id, which is derived from it.
  tunnel::Identity key = *tunnel::NewIdentity();
  tunnel::ID id = tunnel::PhoneID(key.Public());
  // Made once for each FakePhone, so a second handshake with the same object sends the same Hello.
  tunnel::EcdhKey eph = *tunnel::EcdhKey::New();
  std::string nonce = std::string(16, '\x6e');
  // Empty until Finish has succeeded.
  std::optional<tunnel::Channel> ch;

  Phone AsPhone() const { return {id, key.Public()}; }
  std::string Hello() const { return std::string("\x01\x01", 2) + eph.Public() + nonce; }
  // The finish message for the agent's reply; empty when the reply is wrong.
  std::string Finish(const tunnel::ID& device, const std::string& agentPublic, const std::string& reply) {
    // One type byte, 65 bytes of public key, 16 of nonce and 64 of signature make 146. The offsets
    // 1, 66 and 82 below follow from that.
    if (reply.size() != 146) return "";
    std::string agentEph = reply.substr(1, 65);
    std::string t = tunnel::transcript(device, id, eph.Public(), nonce, agentEph, reply.substr(66, 16));
    std::string sigA = reply.substr(82);
    if (!tunnel::Verify(agentPublic, tunnel::agentSigned(t), sigA)) return "";
    // The phone signs over the agent's signature as well, which ties its finish message to this
    // one reply.
    std::string sigP = *key.Sign(tunnel::phoneSigned(t, sigA));
    auto keys = tunnel::sessionKeys(*eph.Shared(agentEph), t, sigA, sigP);
    ch = *tunnel::newChannel(keys->first, keys->second);
    return "\x03" + sigP;
  }
  // Needs the channel that Finish sets up. Method and path go into the JSON unescaped, so they
  // must not hold quotes or backslashes.
  std::string Request(uint32_t stream, std::string_view method, std::string_view path) {
    return *ch->Seal(tunnel::inner::kRequest, stream,
                     "{\"m\":\"" + std::string(method) + "\",\"p\":\"" + std::string(path) + "\"}");
  }
};

// Frames the relay sends.
inline std::string HelloFrame(std::string_view host, std::string challenge = std::string(32, 'c')) {
  // The length of the host is a single byte, so a name of more than 255 bytes does not fit.
  return std::string(1, tunnel::frame::kHello) + '\x01' + challenge + static_cast<char>(host.size()) + std::string(host);
}
inline std::string ReadyFrame(uint64_t version, std::string digest) {
  // The digest goes in at whatever length it has, which lets a test build a malformed ready frame
  // from a short one.
  return std::string(1, tunnel::frame::kReady) + tunnel::u64(version) + digest;
}
inline std::string OpenFrame(uint32_t num, const tunnel::ID& phone) {
  return std::string(1, tunnel::frame::kOpen) + tunnel::u32(num) +
         std::string(phone.bytes.begin(), phone.bytes.end());
}
inline std::string ErrorFrame(uint8_t code) { return std::string(1, tunnel::frame::kError) + static_cast<char>(code); }
inline std::string AllowOKFrame(uint64_t v) { return std::string(1, tunnel::frame::kAllowOK) + tunnel::u64(v); }
inline std::string PairFrame(uint32_t req, const tunnel::ID& phone, std::string_view request) {
  return std::string(1, tunnel::frame::kPair) + tunnel::u32(req) + std::string(phone.bytes.begin(), phone.bytes.end()) +
         std::string(request);
}

// The version of a signed list in an allow frame, or -1 when it is not one.
inline int64_t AllowVersion(const std::string& frame) {
  // Ten bytes are the least that can hold the type, the version and the count of phones.
  if (frame.size() < 10 || static_cast<uint8_t>(frame[0]) != tunnel::frame::kAllow) return -1;
  // Versions from 2^63 up come out negative, and the highest as -1, so a test near the top has to
  // read the frame itself.
  return static_cast<int64_t>(tunnel::rd64(frame, 1));
}

inline base::Time T0() { return base::Time::FromUnix(1714964400); }

// A client running against relays the test plays: every dial gives a new
// FakeConn (or fails while Refuse is set).
class Rig {
 public:
  // Builds the client without running it, so a test can fill the host before Start and On. The
  // tweak runs last and may replace any option, but Conn, Dials and Logs depend on the Dial and
  // Log set here.
  explicit Rig(std::function<void(Options&)> tweak = nullptr) {
    Options o;
    o.URL = "https://relay.example.net/";
    o.Label = "Orvane UPS kho";
    o.Now = &clock;
    o.Factor = [] { return 1.0; };
    o.Log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      logs_.push_back(line);
    };
    o.Dial = [this](const base::Context&, const std::string& url) -> base::Result<std::unique_ptr<wsock::Conn>> {
      std::lock_guard lock(mu_);
      // Noted before the refusal, so a refused attempt counts as a dial but gives no connection:
      // after two refusals, dial 3 is Conn(1).
      dialed_.push_back(clock.Now());
      url_ = url;
      cv_.notify_all();
      if (refuse_) return base::Fail(base::Error::New("connection refused"));
      auto c = std::make_shared<FakeConn>();
      conns_.push_back(c);
      return std::unique_ptr<wsock::Conn>(new ConnHandle(c));
    };
    if (tweak) tweak(o);
    c = *Client::New(o);
    c->Attach(&host);
    host.client = c.get();
  }
  ~Rig() { Stop(); }

  void Start() {
    run_ = std::jthread([this] { c->Run(ctx_); });
  }
  void Stop() {
    // Cancelling comes first, since Run would otherwise go on and the join would not return. A
    // second call, as from the destructor, finds no thread left to join.
    stop_();
    if (run_.joinable()) run_.join();
  }
  void On() { c->Configure(true, key); }

  // The n-th connection (from 1), once dialed.
  std::shared_ptr<FakeConn> Conn(size_t n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kWaitLimit, [&] { return conns_.size() >= n; })) return nullptr;
    return conns_[n - 1];
  }
  size_t Dials() {
    std::lock_guard lock(mu_);
    return dialed_.size();
  }
  bool WaitDials(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return dialed_.size() >= n; });
  }
  std::vector<base::Time> DialTimes() {
    std::lock_guard lock(mu_);
    return dialed_;
  }
  void Refuse(bool on) {
    std::lock_guard lock(mu_);
    refuse_ = on;
  }
  std::vector<std::string> Logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }

  // Plays the relay's part of the sign-in on the n-th connection up to the
  // ready frame; the auth frame's signature is checked.
  std::shared_ptr<FakeConn> Greet(size_t n) {
    auto conn = Conn(n);
    if (!conn) return nullptr;
    // Differs by connection, b for the first and c for the second, so a signature made for another
    // connection would not verify.
    std::string challenge(32, static_cast<char>('a' + n));
    conn->Push(HelloFrame("relay.example.net", challenge));
    auto auth = conn->Next();
    EXPECT_TRUE(auth.has_value());
    // EXPECT_TRUE records the failure but goes on, so this return keeps the lines below from
    // reading an empty optional.
    if (!auth) return nullptr;
    // Type, public key and signature: 130 bytes, with the key at 1 and the signature at 66.
    EXPECT_EQ(auth->size(), 1u + 65 + 64);
    EXPECT_EQ(static_cast<uint8_t>((*auth)[0]), tunnel::frame::kAuth);
    std::string pub = auth->substr(1, 65);
    EXPECT_EQ(pub, key.Public());
    EXPECT_TRUE(tunnel::Verify(
        pub, tunnel::AuthMessage(tunnel::kAgentAuthLabel, "relay.example.net", challenge, pub), auth->substr(66)));
    return conn;
  }
  // Signs in with a relay that keeps what the host keeps: nothing to send.
  std::shared_ptr<FakeConn> SignIn(size_t n) {
    auto conn = Greet(n);
    if (!conn) return nullptr;
    // Taken from the host at this moment. Phones added without a matching list would still make
    // the client send one.
    auto [v, list] = host.RemoteList();
    conn->Push(ReadyFrame(v, tunnel::ListDigest(list)));
    EXPECT_TRUE(WaitState("connected"));
    return conn;
  }
  bool WaitState(const std::string& state) {
    // Looks at the state repeatedly in real time, so a state that passes quickly can be missed;
    // wait for one that lasts.
    return base::testing::Eventually([&] { return c->Status().State == state; });
  }

  base::FakeClock clock{T0()};
  FakeHost host;
  tunnel::Identity key = *tunnel::NewIdentity();
  tunnel::ID device = tunnel::DeviceID(key.Public());
  std::unique_ptr<Client> c;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<FakeConn>> conns_;
  std::vector<base::Time> dialed_;
  std::vector<std::string> logs_;
  std::string url_;
  bool refuse_ = false;
  // Declared before ctx_ and stop_, which take their values from it.
  std::pair<base::Context, base::CancelFunc> run = base::WithCancel(base::Context::Background());
  base::Context ctx_ = run.first;
  base::CancelFunc stop_ = run.second;
  std::jthread run_;
};

}  // namespace orvane::remote::testing
