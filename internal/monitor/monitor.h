// The monitor owns the connection to the UPS: it opens it when needed, polls
// the UPS, turns each status answer into a Snapshot, publishes the result as
// a Reading to its subscribers, serializes every order sent to the UPS and
// keeps a short log of raw frames.
//
// Locks, in the order they are taken: the device mutex (every exchange with
// the UPS, so the UPS sees one request at a time, and the connection's
// state), then the read-write lock over the current reading, or the frame
// log's mutex. A reading is handed to the subscribers under the read-write
// lock (the subscribers' own lock comes after it), so a mailbox's notify
// function must not call the monitor. Do runs an order under the device
// mutex: the agent calls it with its own mutex held, and an order must not
// call back into the agent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"
#include "internal/base/slot.h"
#include "internal/battery/median.h"
#include "internal/battery/recharge.h"
#include "internal/megatec/megatec.h"
#include "internal/transport/transport.h"
#include "internal/ups/client.h"
#include "internal/ups/snapshot.h"

namespace orvane::monitor {

// "monitor: the UPS is not connected"
extern const base::Error ErrNotConnected;

// Called whenever the monitor has no connection.
using Opener = std::function<base::Result<std::shared_ptr<transport::Transport>>()>;

// The state of the link to the UPS. Its text ("ok", "connecting" or "lost")
// is used only where a reading leaves the program.
enum class Link : uint8_t { Lost, Connecting, OK };

std::string_view LinkText(Link l);
// The link a text names; nothing for an unknown text.
std::optional<Link> LinkFromText(std::string_view text);

// What the monitor publishes after every poll.
struct Reading {
  monitor::Link Link = monitor::Link::Lost;
  std::string Error;       // this poll's error text; empty when none
  std::string Code;        // "busy" or "not_found" for those link errors
  ups::Snapshot Snapshot;  // this poll's, or when Stale the last good one
  bool Stale = false;

  // {"link":..,"error":..,"code":..,"snapshot":..,"stale":..}; error, code
  // and stale left out when empty or false.
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Reading&, const Reading&) = default;
};

// One logged exchange.
struct Frame {
  base::Time Time;  // when the exchange ended
  int64_t Index = 0;
  int64_t Length = 0;
  std::string Reply;  // printable-ASCII quoted form, at most 160 characters and "..."
  std::string Error;

  // {"time":..,"index":..,"length":..,"reply":..,"error":..}; reply and
  // error left out when empty.
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The reply in the form Frame keeps: quoted with only printable ASCII, no
// surrounding quotes, cut to 160 characters followed by "...".
std::string FrameReply(std::string_view reply);

// A subscriber's mailbox (room for one reading, the newest), taken out of
// the monitor when the subscription ends; it may outlive the monitor.
using Subscription = base::Subscription<Reading>;

class Monitor {
 public:
  // clock must outlive the monitor.
  explicit Monitor(Opener opener, const base::Clock& clock = base::SystemClock());
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The poll loop: a step at once, then one per interval tick, until ctx
  // ends; then the connection is closed.
  void Run(const base::Context& ctx, base::Duration interval) EXCLUDES(device_);
  // One poll; returns what it published.
  Reading Step() EXCLUDES(device_);
  // A copy of the last published reading.
  Reading Current() const;
  Subscription Subscribe();
  // Runs an order with the device mutex held on the current connection;
  // without one ErrNotConnected, and the order is not called.
  base::Error Do(const std::function<base::Error(ups::Client&)>& order) EXCLUDES(device_);
  // The logged frames, oldest first.
  std::vector<Frame> Frames() const EXCLUDES(frames_mu_);
  // The nominal battery-bank voltage of the configured model; negative is 0.
  void SetDeclaredBank(double volts);

  // Set before Run starts.
  base::LogFunc Log;

 private:
  class Tap;
  struct Published;

  Reading publish(Link link, const base::Error& err, const ups::Snapshot* snap) REQUIRES(device_);
  Reading unreadable(const base::Error& err) REQUIRES(device_);
  void dropConnection() REQUIRES(device_);
  void logFrame(Frame f) EXCLUDES(frames_mu_);
  std::string newestStatusReply() const EXCLUDES(frames_mu_);

  Opener opener_;
  const base::Clock* clock_;

  base::Mutex device_;  // every exchange with the UPS holds it
  std::shared_ptr<transport::Transport> tap_ GUARDED_BY(device_);
  std::unique_ptr<ups::Client> client_ GUARDED_BY(device_);
  megatec::Rating rating_ GUARDED_BY(device_);
  megatec::Info info_ GUARDED_BY(device_);
  int rating_reads_ GUARDED_BY(device_) = 0;
  int info_reads_ GUARDED_BY(device_) = 0;
  int failures_ GUARDED_BY(device_) = 0;
  int unreadable_ GUARDED_BY(device_) = 0;
  bool logged_ GUARDED_BY(device_) = false;
  battery::Median median_ GUARDED_BY(device_){std::chrono::seconds(60)};
  bool last_utility_fail_ GUARDED_BY(device_) = false;
  bool last_testing_ GUARDED_BY(device_) = false;
  // What the last outage left: it outlives a connection, as the battery does.
  battery::Recharge recharge_ GUARDED_BY(device_);

  std::atomic<uint64_t> declared_bank_{0};  // the double's bits

  // The current reading and the subscribers, under their read-write lock;
  // shared with the cancel functions, which may outlive the monitor.
  std::shared_ptr<Published> pub_;

  mutable base::Mutex frames_mu_ ACQUIRED_AFTER(device_);
  std::vector<Frame> status_frames_ GUARDED_BY(frames_mu_);
  std::vector<Frame> other_frames_ GUARDED_BY(frames_mu_);
};

}  // namespace orvane::monitor
