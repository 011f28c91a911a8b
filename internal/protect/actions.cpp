/*
 * Composes the Vietnamese and English messages about an outage, delivers them to the signed-in
 * users and orders the power action. Notice, Warn and Cancel each build a text and hand it to
 * message, which chooses the sessions and sends to them in turn; Act goes straight to the
 * platform. Host keeps nothing between calls but the shared platform, so no order of calls is
 * needed. DryRun answers the same calls with a log line and success.
 */
#include "internal/protect/actions.h"

#include <utility>

#include "internal/base/format.h"

namespace orvane::protect {

const base::Error ErrNobodyLoggedIn = base::Error::New("protect: nobody is logged in to warn");

namespace {

constexpr char kTitle[] = "Orvane UPS";
constexpr char kShutdownComment[] = "Orvane UPS: power failure";
// Seconds a message box may stay open, as Platform::Send takes them.
constexpr int64_t kNoticeTimeout = 60;
constexpr int64_t kCancelTimeout = 20;

struct Bilingual {
  std::string vi;
  std::string en;
};

// A span of time as the messages say it: seconds under a minute, else whole
// minutes rounded to the nearest (halves up).
Bilingual span(int64_t seconds) {
  // Zero and negative values also end here and are printed as they are.
  if (seconds < 60) return {base::Format("%d giây", seconds), base::Format("%d seconds", seconds)};
  // Adding half a minute before the integer division does the rounding: 89 gives 119 / 60 = 1, and
  // 90 gives 120 / 60 = 2.
  int64_t minutes = (seconds + 30) / 60;
  // Covers 60 to 89 seconds, where English needs the singular. The result cannot be 0, since 60
  // already gives 90 / 60 = 1.
  if (minutes < 2) return {"1 phút", "1 minute"};
  return {base::Format("%d phút", minutes), base::Format("%d minutes", minutes)};
}

// Any action but hibernation reads as a shutdown, kNone included, so a caller that must tell kNone
// apart tests it first, as outageMessage does.
Bilingual verb(const Action& action) {
  if (action == kHibernate) return {"NGỦ ĐÔNG", "HIBERNATE"};
  return {"TẮT", "SHUT DOWN"};
}

std::string outageMessage(int64_t seconds, const Action& action) {
  std::string vi, en;
  // Tested before the time, because with no action planned the seconds mean nothing.
  if (action == kNone) {
    vi = "Máy tính sẽ KHÔNG tự tắt: chế độ tự tắt máy đang tắt.";
    en = "This computer will NOT shut down by itself: automatic shutdown is off.";
  } else if (seconds <= 0) {
    Bilingual v = verb(action);
    vi = base::Format("Máy tính sẽ tự %s khi ắc quy của UPS sắp cạn. Hãy lưu công việc.", v.vi);
    en = base::Format("This computer will %s when the UPS battery runs low. Save your work.", v.en);
  } else {
    // The time is approximate here, so 300 seconds reads "about 5 minutes"; the final warnings
    // give exact seconds.
    Bilingual v = verb(action), s = span(seconds);
    vi = base::Format("Nếu điện chưa có lại, máy tính sẽ tự %s sau khoảng %s. Hãy lưu công việc.", v.vi, s.vi);
    en = base::Format("Unless power returns, this computer will %s in about %s. Save your work.", v.en, s.en);
  }
  return "Mất điện lưới, UPS đang chạy bằng ắc quy.\n" + vi +
         "\n\nMains power is out. The UPS is running on battery.\n" + en;
}

std::string warnMessage(const std::string& reason, int64_t seconds, const Action& action) {
  // Here the automatic shutdown has already failed, so the action is ignored and the users are
  // told to shut down themselves.
  if (reason == "ups_output_cut") {
    Bilingual s = span(seconds);
    return base::Format(
        "Không tự tắt được máy tính, và UPS sẽ CẮT ĐIỆN sau khoảng %s.\nHãy lưu công việc rồi tắt máy ngay.\n\n"
        "This computer could not be shut down automatically, and the UPS will CUT POWER in about %s.\n"
        "Save your work and shut down now.",
        s.vi, s.en);
  }
  Bilingual v = verb(action);
  // These two do not depend on the mains, so the text offers a way to postpone instead of saying
  // "unless power returns". The arguments follow the two halves of the text: verb, seconds and
  // cause in Vietnamese, then the same in English.
  if (reason == kManual || reason == kSchedule) {
    Bilingual cause = reason == kManual ? Bilingual{"theo lệnh từ bảng theo dõi Orvane UPS",
                                                    "as ordered from the Orvane UPS dashboard"}
                                        : Bilingual{"theo lịch đã đặt", "as scheduled"};
    return base::Format(
        "Máy tính sẽ tự %s sau %d giây, %s. Hãy lưu công việc ngay.\nMuốn hoãn, mở bảng theo dõi Orvane UPS.\n\n"
        "This computer will %s in %d seconds, %s. Save your work now.\nTo postpone, open the Orvane UPS dashboard.",
        v.vi, seconds, cause.vi, v.en, seconds, cause.en);
  }
  Bilingual headline;
  if (reason == kLinkLost) {
    headline = {"UPS không trả lời giữa lúc mất điện: không theo dõi được ắc quy nữa.",
                "The UPS stopped answering during a power outage: its battery can no longer be watched."};
  } else if (reason == kBatteryLow) {
    headline = {"Ắc quy của UPS sắp cạn.", "The UPS battery is almost empty."};
  } else {
    // Any other reason, even an unknown one, gets the general outage headline.
    headline = {"Mất điện lưới, UPS đang chạy bằng ắc quy.", "Mains power is out. The UPS is running on battery."};
  }
  return base::Format(
      "%s\nMáy tính sẽ tự %s sau %d giây nếu điện chưa có lại. Hãy lưu công việc ngay.\n\n"
      "%s\nThis computer will %s in %d seconds unless power returns. Save your work now.",
      headline.vi, v.vi, seconds, headline.en, v.en, seconds);
}

}  // namespace

Host::Host() : Host(SystemPlatform()) {}

Host::Host(std::shared_ptr<Platform> platform) : platform_(std::move(platform)) {}

base::Error Host::message(const std::string& text, int64_t timeout_seconds) {
  std::vector<Session> targets;
  auto sessions = platform_->Sessions();
  // The console is tried only when the list fails. A list that was read but holds no active user
  // session gives ErrNobodyLoggedIn.
  if (sessions) {
    for (const Session& s : *sessions) {
      if (s.ID != 0 && s.State == kSessionActive) targets.push_back(s);
    }
  } else if (auto console = platform_->ConsoleSession()) {
    targets.push_back(*console);
  }
  if (targets.empty()) return ErrNobodyLoggedIn;

  std::vector<base::Error> failures;
  bool delivered = false;
  for (const Session& s : targets) {
    // An Error is true when something failed. One failing session is noted and the loop goes on,
    // so it cannot keep the message from the others.
    if (base::Error err = platform_->Send(s, kTitle, text, timeout_seconds)) {
      failures.push_back(base::Errorf("session %d: %w", s.ID, err));
    } else {
      delivered = true;
    }
  }
  // A single delivery hides the failures of the rest. Otherwise there is at least one failure to
  // join, because targets was not empty.
  if (delivered) return {};
  return base::Join(std::move(failures));
}

base::Error Host::Notice(int64_t seconds, const Action& action) {
  return message(outageMessage(seconds, action), kNoticeTimeout);
}

// A negative time is raised to 0, which for Platform::Send means a box that does not close by
// itself.
base::Error Host::Warn(const std::string& reason, int64_t seconds, const Action& action) {
  // The box closes itself when the countdown ends.
  return message(warnMessage(reason, seconds, action), seconds > 0 ? seconds : 0);
}

base::Error Host::Cancel() {
  return message("Điện đã có lại. Đã huỷ lệnh tắt máy.\n\nPower is back. The shutdown was cancelled.", kCancelTimeout);
}

base::Error Host::Act(const Action& action) {
  if (action == kHibernate) {
    // Hibernation switched off or refused: shut down instead; only that
    // outcome counts.
    if (!platform_->Hibernate()) return {};
    return platform_->Shutdown(kShutdownComment);
  }
  if (action == kShutdown) return platform_->Shutdown(kShutdownComment);
  return {};
}

base::Error DryRun::Notice(int64_t seconds, const Action& action) {
  base::Logf(Log, "dry-run: would tell the user the outage began (%s in %d s)", action, seconds);
  return {};
}

base::Error DryRun::Warn(const std::string& reason, int64_t seconds, const Action& action) {
  base::Logf(Log, "dry-run: would warn the user: %s in %d s (%s)", action, seconds, reason);
  return {};
}

base::Error DryRun::Cancel() {
  base::Logf(Log, "dry-run: would tell the user the countdown was cancelled");
  return {};
}

// Reports success like a real action that worked, so the caller carries on as if the computer had
// obeyed.
base::Error DryRun::Act(const Action& action) {
  base::Logf(Log, "dry-run: would now %s this computer", action);
  return {};
}

}  // namespace orvane::protect
