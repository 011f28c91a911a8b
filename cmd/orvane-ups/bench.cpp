// The bench command: one untested UPS order, watched.
#include <chrono>
#include <ostream>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/platform.h"
#include "cmd/orvane-ups/technician.h"
#include "internal/base/format.h"
#include "internal/base/time_layouts.h"
#include "internal/megatec/megatec.h"

namespace orvane::cmd {

using namespace std::chrono_literals;

namespace {

// The order as the command line chose it.
struct Order {
  // Name and request are only for display; send builds the command again from the options, so both
  // must be derived from the same values.
  std::string name;  // as printed: S01R0001, S01, T, T01
  megatec::Request req;
  const char* confirm;   // the word that allows a real send
  base::Duration watch;  // the default watching time
};

// Turns the options into an order, failing when the request builder rejects their values. A cut
// with delay 1 and restore 3 becomes S01R0003, watched for 1 + 3 + 2 = 6 minutes; with restore 0
// it is S01, watched for 3. Any order other than cut or test10s is taken as a test in minutes.
base::Result<Order> orderOf(const benchOptions& o) {
  using std::chrono::minutes;
  if (o.order == "cut") {
    if (o.restore > 0) {
      auto r = megatec::ShutdownRestore(o.delay, o.restore);
      if (!r) return base::Fail(r.error());
      return Order{base::Format("S%02dR%04d", o.delay, o.restore), *r, "CUT-POWER", minutes(o.delay + o.restore + 2)};
    }
    auto r = megatec::Shutdown(o.delay);
    if (!r) return base::Fail(r.error());
    return Order{base::Format("S%02d", o.delay), *r, "CUT-POWER", minutes(o.delay + 2)};
  }
  if (o.order == "test10s") return Order{"T", megatec::Test10sRequest, "RUN-TEST", 30s};
  auto r = megatec::TestMinutes(o.minutes);
  if (!r) return base::Fail(r.error());
  // The watch runs 30 s past the expected end: 40 s for a cancel after 10 s, or 150 s for an
  // uncancelled two-minute test.
  base::Duration watch = o.cancelAfter > base::Duration(0) ? o.cancelAfter + 30s : minutes(o.minutes) + 30s;
  return Order{base::Format("T%02d", o.minutes), *r, "RUN-TEST", watch};
}

base::Error send(const benchOptions& o, ups::Client& c) {
  if (o.order == "cut") return c.CutOutput(o.delay, o.restore);
  if (o.order == "test10s") return c.Test10s();
  return c.TestMinutes(o.minutes);
}

std::string clockOf(const base::Time& t) { return t.In(base::Local()).Format(base::layout::ClockSeconds); }

}  // namespace

// Reads the status once and prints it as one line. A failed or blank reading is printed too rather
// than returned, so the watching goes on through it. Without a sent time the line has no
// elapsed-time prefix.
void benchLine(std::ostream& out, const Toolbox& t, ups::Client& c, std::optional<base::Time> sent) {
  if (sent) {
    auto since = std::chrono::round<std::chrono::seconds>(t.Clock->Now().Sub(*sent));
    out << base::Format("+%-6s ", since);
  }
  auto s = c.Status();
  if (!s) {
    out << base::Format("error: %v\n", s.error());
    return;
  }
  if (s->Blank()) {
    out << "empty reading (the chip is warming up, or the UPS switched itself off)\n";
    return;
  }
  out << base::Format("in %5s V  out %5s V  load %3s %%  batt %s V  on-battery=%s shutdown-active=%s test=%s low=%s\n",
                      figure(*s, megatec::FieldInputVoltage, s->InputVoltage, "%.1f"),
                      figure(*s, megatec::FieldOutputVoltage, s->OutputVoltage, "%.1f"),
                      figure(*s, megatec::FieldLoadPercent, static_cast<double>(s->LoadPercent), "%.0f"),
                      figure(*s, megatec::FieldBatteryVoltage, s->BatteryVoltage, "%.2f"), onOff(s->Flags.UtilityFail),
                      onOff(s->Flags.ShutdownActive), onOff(s->Flags.TestInProgress), onOff(s->Flags.BatteryLow));
  out.flush();
}

int benchWith(const Toolbox& t, const benchOptions& o, std::ostream& out, std::ostream& err) {
  auto order = orderOf(o);
  if (!order) {
    err << "error: " << order.error().Text() << "\n";
    return kExitUsage;
  }
  // A negative watch selects the order's default; 0 is kept, and then the command is sent but no
  // status is read afterwards.
  const base::Duration watch = o.watch < base::Duration(0) ? order->watch : o.watch;
  const bool cancels = o.order == "test" && o.cancelAfter > base::Duration(0);

  out << base::Format("request  %s = index %#02x, wLength %d\n", order->name, order->req.Index, order->req.Length);
  if (cancels) {
    out << base::Format("then     CT = index %#02x, wLength %d, %s after the test began\n",
                        megatec::CancelTestRequest.Index, megatec::CancelTestRequest.Length, o.cancelAfter);
  }
  // Printing returns before the confirmation, the ownership check and the opening of the link, so
  // it needs no UPS.
  if (o.print) {
    out << "nothing was sent\n";
    return kExitOK;
  }
  if (!o.sim) {
    // The word must match exactly and differs between cuts and tests, so one given for a test
    // cannot start a power cut.
    if (o.confirm != order->confirm) {
      err << base::Format(
          "error: this sends a real command to the UPS. Add --confirm %s to go ahead,\n"
          "or --print to see the request, or --sim to try it on the simulator.\n",
          order->confirm);
      return kExitUsage;
    }
    if (agentOwnsUPS(t, o.dir, err)) return kExitFailed;
  }
  auto c = openClient(t, o.sim);
  if (!c) {
    err << "error: " << c.error().Text() << "\n";
    return kExitFailed;
  }
  // Closes the link on every return from here on, early ones included. It is declared after c, so
  // it runs while the client still exists.
  struct Closer {
    ups::Client& c;
    ~Closer() { (void)c.T->Close(); }
  } closer{*c};

  out << "before   ";
  benchLine(out, t, *c, std::nullopt);
  // The simulator skips the countdown, as does a countdown of 0.
  if (!o.sim && o.countdown > base::Duration(0)) {
    if (o.order == "cut") {
      out << base::Format(
          "\nThe UPS will CUT POWER to everything plugged into it %d minute(s) after the command.\n"
          "This cannot be taken back. Is this computer on a wall socket?\n",
          o.delay);
    }
    out << base::Format("Sending in %s. Press Ctrl+C to abort.\n", o.countdown);
    out.flush();
    // Sleep gives false when the context is cancelled, which leaves before anything has been sent.
    if (!t.Clock->Sleep(t.Ctx, o.countdown)) {
      out << "nothing was sent\n";
      return kExitFailed;
    }
  }
  // Taken before the send, so elapsed times include however long the send itself takes.
  const base::Time sent = t.Clock->Now();
  if (base::Error e = send(o, *c)) {
    err << "error: the command could not be sent: " << e.Text() << "\n";
    return kExitFailed;
  }
  out << base::Format("sent     %s at %s (the chip answers \"UPS No Ack\" either way; watch the status)\n", order->name,
                      clockOf(sent));
  out.flush();
  bool cancelled = false;
  while (t.Clock->Now().Sub(sent) < watch) {
    // An interrupt here only ends the watching: the order has already gone out, so the exit code
    // is still success.
    if (!t.Clock->Sleep(t.Ctx, 2s)) break;
    // Checked once per 2 s step, so the cancel can go out late: one due after 5 s is sent at about
    // 6 s. The cancelled flag keeps it to a single send.
    if (cancels && !cancelled && t.Clock->Now().Sub(sent) >= o.cancelAfter) {
      if (base::Error e = c->CancelTest()) {
        err << "error: the cancel could not be sent: " << e.Text() << "\n";
        return kExitFailed;
      }
      cancelled = true;
      out << base::Format("sent     CT at %s\n", clockOf(t.Clock->Now()));
    }
    // On the step that sends the cancel, this reading comes after it and may already show its
    // effect.
    benchLine(out, t, *c, sent);
  }
  return kExitOK;
}

int benchCommand(const benchOptions& o, std::ostream& out, std::ostream& err) {
  // Ctrl+C during the countdown sends nothing; during the watching it ends
  // it; either way the link is closed as at the end.
  Interrupts interrupts;
  // interrupts is declared before the toolbox, so it lasts until benchWith has returned and its
  // context is no longer used.
  Toolbox t = hostTools();
  t.Ctx = interrupts.Context();
  return benchWith(t, o, out, err);
}

}  // namespace orvane::cmd
