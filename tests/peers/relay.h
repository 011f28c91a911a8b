// A relay for the tests: the duties an agent and a phone rely on and nothing
// more. It greets every WebSocket with a hello, checks each sign-in's
// signature, keeps each device's newest signed list of phones, remembers
// pairing-offer tags, routes pairing requests and sessions between a phone
// and the connected agent of its device (rewriting the numbers), and serves
// the web app's files but lib/ and map3d.js. Switches play the faults of a
// real relay. One I/O thread does all the work; the switches and the
// queries may be called from any other thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tunnel/ids.h"

namespace orvane::peers {

struct RelayOptions {
  std::string listen = "127.0.0.1:0";  // address:port; port 0 picks a free one
  std::string web;                     // folder of the web app; empty: the built-in copy
  bool dev = false;                    // the `dev` member of /v1/info
  std::string host;                    // the host named in hello; empty: the Host header's name
};

enum class RelayEnd { kAgents, kPhones, kAll };

class Relay {
 public:
  explicit Relay(RelayOptions opts = {});
  ~Relay();  // Stop()
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Listens and starts the I/O thread; false with a reason in error().
  bool Start();
  void Stop();
  uint16_t Port() const { return port_; }
  std::string URL() const;  // "http://127.0.0.1:<port>"
  std::string error() const { return error_; }

  // ---- fault switches ----
  // Cuts every WebSocket of that end at once, without a close frame.
  void Drop(RelayEnd end);
  // Holds every frame read this long before acting on it (order kept).
  void SetDelay(std::chrono::milliseconds d);
  // Answers sign-ins of that end with `error` code (0: sign-ins work again).
  void RefuseSignIn(RelayEnd end, uint8_t code);
  // Sends bytes as one binary message to every signed-in client of that end.
  void Inject(RelayEnd end, std::string bytes);
  // Sends one text message (never valid on these links) to that end.
  void InjectText(RelayEnd end, std::string text);
  // Ends every open session now: both sides get `close` with this reason.
  void CloseSessions(uint8_t reason);
  // A faulty relay: forwards `data` and `pair` whatever their payload length,
  // and reads messages up to 1 MiB.
  void SetFaulty(bool on);

  // ---- what the relay holds (for the tests to look at) ----
  bool AgentConnected(const tunnel::ID& device);
  // The kept signed list of the device; empty when none.
  std::string KeptList(const tunnel::ID& device);
  // The pairing-offer tags kept for the device.
  size_t Offers(const tunnel::ID& device);
  size_t Sessions();
  size_t PhonesConnected();
  // Frames the relay refused to forward or answered with a close, since start.
  size_t Refusals();

  struct State;

 private:
  RelayOptions opts_;
  uint16_t port_ = 0;
  std::string error_;
  std::shared_ptr<State> st_;
};

}  // namespace orvane::peers
