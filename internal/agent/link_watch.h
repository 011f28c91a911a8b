// The UPS link as the agent watches it: the events of its changes, the
// link-lost notice once the link has been down for five minutes (and the
// link-back notice after it), and the silence watch, which hands the loop
// a reading with the link lost when real readings stop coming. Not locked:
// the agent's mutex guards it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/agent/notice.h"
#include "internal/base/time.h"
#include "internal/monitor/monitor.h"

namespace orvane::agent {

class LinkWatch {
 public:
  // The silence limit at a poll interval: three intervals, at least 15 s.
  static base::Duration Limit(base::Duration poll);

  // The event of a change of the link: ups_connected, or ups_disconnected
  // with the reading's error; nothing while the link stays as it was or
  // for a change to "connecting".
  struct Change {
    std::string_view kind;
    std::string detail;
  };
  std::optional<Change> Changed(const monitor::Reading& r);
  // The notice a reading at now brings: link_lost once the link has been
  // other than "ok" for five minutes, link_back when it comes back after
  // that notice.
  std::optional<Notice> Observe(const base::Time& now, const monitor::Reading& r);

  // A real reading is being handled.
  void Real() { silent_ = false; }
  // A reading was heard at now, or the watch starts then.
  void Heard(const base::Time& now) { heardAt_ = now; }
  // Whether the reading handled last was the silence watch's.
  bool Silent() const { return silent_; }
  // At a tick at now: when nothing was heard for longer than the limit,
  // last with the link lost and the silence as its error, and the link
  // counts as silent until the next real reading. The first tick before
  // anything was heard starts the watch.
  std::optional<monitor::Reading> Silence(const base::Time& now, base::Duration poll, const monitor::Reading& last);

 private:
  std::optional<monitor::Link> last_;  // of the previous reading; none at start
  std::optional<base::Time> lostAt_;   // since when the link is not "ok"
  bool lostTold_ = false;
  base::Time heardAt_;  // zero: not yet
  bool silent_ = false;
};

}  // namespace orvane::agent
