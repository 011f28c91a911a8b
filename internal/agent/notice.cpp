#include "internal/agent/notice.h"

namespace orvane::agent {

bool Kind::routine() const { return v_ == "outage" || v_ == "restored" || v_ == "link_back"; }

bool Report::Empty() const { return Readings == 0 && Outages == 0 && Tests == 0 && Shutdowns == 0 && Alerts.empty(); }

bool Alert::Mains() const {
  return Kind == "avr" || Kind == "frequency" || Kind == "input_low" || Kind == "input_high";
}

}  // namespace orvane::agent
