// The state feed: the one builder of the state document, the one cache that
// the state route and the event stream both answer from, and the streams
// with their counts. The builder is in state_doc.cpp, the stream in
// stream.cpp.
//
// A reading goes: the agent publishes its view and signals its
// subscribers → DocumentFor finds the agent's change counter moved and
// builds the document once for the level, from the view, the settings,
// the relay link and a waiting update → the state answer and every stream
// write it with this moment's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/api/http.h"
#include "internal/api/server.h"
#include "internal/api/settings_store.h"
#include "internal/api/state.h"
#include "internal/base/mutex.h"
#include "internal/base/time.h"

namespace orvane::agent {
struct AgentView;
}

namespace orvane::api {

class StateFeed {
 public:
  // opt (read as it is at each use), agent and settings must outlive the
  // feed.
  StateFeed(const Options& opt, agent::Agent* agent, const SettingsStore& settings);
  StateFeed(const StateFeed&) = delete;
  StateFeed& operator=(const StateFeed&) = delete;

  // The one builder of the document: a moment's document from the agent's
  // view, the settings, the relay link and the waiting update.
  State Build(int level, const agent::AgentView& view, const SettingsStore::Versioned& stored, const base::Time& now,
              std::optional<RemoteStatus> remote, std::optional<UpdateInfo> update) const;
  // The document of this moment at a level, built afresh.
  State Afresh(int level) const;
  // The relay link's entry and the update entry at a level.
  std::optional<RemoteStatus> RelayEntry(int level) const;
  std::optional<UpdateInfo> UpdateEntry(int level) const;

  // One document as the cache keeps it, and what it was built from. It
  // serves again while none of that moved and a request's moment lies where
  // every member that follows the clock (the calendar day of the days left
  // and the battery's age, the next scheduled step) reads as it did.
  struct Cached {
    uint64_t changes = 0;   // the agent's change counter
    uint64_t settings = 0;  // the settings' version
    std::optional<RemoteStatus> remote;
    std::optional<UpdateInfo> update;
    base::Time from;            // the moment it was built for
    base::Time until;           // the first moment it may no longer hold
    int32_t offset = 0;         // the clock's offset then
    int32_t local = 0;          // the local zone's offset then
    std::string afterClock;     // its JSON after the "now" member
    std::string withoutClocks;  // the document without its clocks, to tell a change from a tick

    // The document with now's clock as its first member, between before and
    // after (the state answer's line feed, the stream's "data: " framing).
    std::string WithClock(const base::Time& now, std::string_view before, std::string_view after) const;
  };
  // The document at a level for the moment now, from the cache, or built
  // when what it shows moved.
  std::shared_ptr<const Cached> DocumentFor(int level, const base::Time& now) EXCLUDES(cacheMu_);
  // The state answer: the document with this moment's clock and a line
  // feed at the end.
  std::string Answer(int level);

  // An event stream at the level, until the client goes, the server closes
  // or access(r) falls below the level; phone: a paired phone's stream
  // (each kind has its own cap).
  void Stream(ResponseWriter& w, Request& r, int level, bool phone, const std::function<int(const Request&)>& access)
      EXCLUDES(countMu_);
  // The open streams of browsers and of phones.
  struct Streams {
    int64_t Browsers = 0;
    int64_t Phones = 0;
  };
  Streams Open() const EXCLUDES(countMu_);

  // What tests replace; as a real run has it.
  struct Seams {
    base::Duration KeepAlive = std::chrono::seconds(5);  // a stream's quiet time before a ping
  };
  Seams seams;

 private:
  const Options& opt_;
  agent::Agent* const agent_;
  const SettingsStore& settings_;

  // Held while a document is built, so that the many clients that a change
  // wakes build it once.
  base::Mutex cacheMu_;
  std::map<int, std::shared_ptr<const Cached>> cache_ GUARDED_BY(cacheMu_);  // by access level

  mutable base::Mutex countMu_;  // held only to count
  Streams open_ GUARDED_BY(countMu_);
};

}  // namespace orvane::api
