// Reports and reminders: notices that no event of the UPS triggers. They go
// out from the report hour on, looked at once a local minute; the store's
// marks keep each report period and each reminder date from being handled
// twice, across restarts; what fell due while the agent was stopped is not
// made up for. Not locked: the agent's mutex guards it, and the store is
// read under it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/agent/notice.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/store/store.h"
#include "internal/warranty/warranty.h"

namespace orvane::agent {

// The report part of the notification settings. It is kept here because the
// notifier depends on the agent, not the reverse.
struct ReportSettings {
  bool Daily = false;
  bool Monthly = false;
  int64_t Hour = 8;  // local hour from which reports and reminders go out
  friend bool operator==(const ReportSettings&, const ReportSettings&) = default;
};

// The agent's reminder settings: the battery's installation date and whom to
// contact. The warranty settings join them with the warranty package.
struct Reminders {
  warranty::Settings Warranty;
  std::string Installed;  // YYYY-MM-DD, or empty
  agent::Dealer Dealer;
  friend bool operator==(const Reminders&, const Reminders&) = default;
};

class Reporting {
 public:
  // New settings: both are looked at again in the same minute.
  void Set(const ReportSettings& reports, const agent::Reminders& reminders);
  // As the last Set gave them; before any, the report hour is 0.
  const ReportSettings& Reports() const { return reports_; }
  const agent::Reminders& Reminders() const { return reminders_; }
  // Whether a daily or a monthly report is on.
  bool ReportsOn() const { return reports_.Daily || reports_.Monthly; }

  // Hands send the reports due at local, the calendar date in zone:
  // yesterday's, and last month's during the first seven days of a month,
  // each summarized from st, in that order.
  void RunReports(const base::Time& local, const base::Zone& zone, store::Store& st, const base::LogFunc& log,
                  const std::function<void(Notice)>& send);
  // Hands remind the warranty and battery reminders due at local, each
  // kind once for each date (whether or not reports are on), with the
  // detail of its reminder event.
  void RunReminders(const base::Time& local, const base::Zone& zone, store::Store& st, const base::LogFunc& log,
                    const std::function<void(const std::string& detail, Notice)>& remind);

 private:
  // Handles one report period once; see reports.cpp.
  void report(std::string_view mark, const std::string& value, Report r, store::Store& st, const base::LogFunc& log,
              const std::function<void(Notice)>& send);

  ReportSettings reports_{.Hour = 0};
  base::Time reportLook_;  // the minute of the last look; zero = look now
  agent::Reminders reminders_;
  base::Time remindLook_;
};

}  // namespace orvane::agent
