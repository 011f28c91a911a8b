/*
 * One table turns notice kinds into texts and back, so the two directions can't drift apart;
 * beside it stand small yes-or-no checks on kinds, reports and alerts.
 */
#include "internal/agent/notice.h"

#include "internal/base/enum_text.h"

namespace orvane::agent {

namespace {

// Kind::None has no row, so its text is empty and no text leads back to it; a new kind needs its
// row here.
constexpr base::EnumText<Kind> kKindNames[] = {
    {Kind::Outage, "outage"},
    {Kind::Countdown, "countdown"},
    {Kind::Held, "held"},
    {Kind::Restored, "restored"},
    {Kind::BatteryLow, "battery_low"},
    {Kind::Fault, "fault"},
    {Kind::LinkLost, "link_lost"},
    {Kind::LinkBack, "link_back"},
    {Kind::Back, "back"},
    {Kind::ActionFailed, "action_failed"},
    {Kind::Alert, "alert"},
    {Kind::Report, "report"},
    {Kind::Reminder, "reminder"},
    {Kind::Flapping, "flapping"},
    {Kind::Test, "test"},
    {Kind::Paired, "paired"},
};

}  // namespace

std::string_view KindText(Kind k) { return base::TextOf(kKindNames, k); }

std::optional<Kind> KindFromText(std::string_view text) { return base::FromText(kKindNames, text); }

bool Routine(Kind k) { return k == Kind::Outage || k == Kind::Restored || k == Kind::LinkBack; }

bool Report::Empty() const { return Readings == 0 && Outages == 0 && Tests == 0 && Shutdowns == 0 && Alerts.empty(); }

// The match is exact: "AVR" or an empty kind gives false.
bool Alert::Mains() const {
  return Kind == "avr" || Kind == "frequency" || Kind == "input_low" || Kind == "input_high";
}

}  // namespace orvane::agent
