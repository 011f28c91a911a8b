#include "internal/install/plan.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/http_client.h"
#include "internal/base/json_read.h"
#include "internal/base/local_agent.h"
#include "internal/install/path.h"
#include "internal/install/tray.h"
#include "internal/install/trust.h"
#include "internal/svc/svc.h"

namespace orvane::install {

const base::Error ErrNoAnswer = base::Error::New("the new version did not answer in time");

layout newLayout(const std::string& program_files, const std::string& common_app_data, const std::string& public_folder,
                 const std::string& data) {
  layout l;
  l.dir = Join(program_files, "Orvane UPS");
  l.exe = Join(l.dir, "orvane-ups.exe");
  l.icon = Join(l.dir, "orvane-ups.ico");
  l.data = data;
  l.startMenu = Join(common_app_data, "Microsoft\\Windows\\Start Menu\\Programs\\Orvane UPS.url");
  l.desktop = Join(public_folder, "Desktop\\Orvane UPS.url");
  l.tray = Join(l.dir, "orvane-ups-tray.exe");
  return l;
}

layout systemLayout(Folders& p) { return newLayout(p.ProgramFiles(), p.CommonAppData(), p.PublicFolder(), p.DataFolder()); }

namespace {

// Makes the installed-apps entry, where there is one, name the version of
// the program now in place; without a version, the program tells its own.
base::Error nameInEntry(Registry& p, const std::string& version) {
  auto v = p.RegString(kAppKey, "DisplayVersion");
  if (!v) return base::Is(v.error(), base::ErrNotExist) ? base::Error{} : v.error();
  if (version.empty()) return p.RegDeleteValue(kAppKey, "DisplayVersion");
  return p.RegSetString(kAppKey, "DisplayVersion", version);
}

// The keep step and its undo share whether a program was kept; the old
// program put back gets its version back in the entry.
Step keepPrevious(Platform& p, const machine& m, const std::string& exe, std::shared_ptr<const std::string> installed,
                  std::shared_ptr<const Step>& undo) {
  const std::string prev = exe + ".prev";
  auto kept = std::make_shared<bool>(false);
  undo = std::make_shared<const Step>(Step{
      "Put the program kept as orvane-ups.exe.prev back, with the service stopped",
      [&p, m, installed, exe, prev]() -> base::Error {
        if (auto err = m.stopService()) return err;
        if (auto err = copyFile(p, prev, exe)) return err;
        return nameInEntry(p, *installed);
      },
      nullptr, "Đặt lại chương trình đã giữ (orvane-ups.exe.prev), khi dịch vụ đã dừng", [kept] { return *kept; }});
  return Step{"Keep the program installed now as " + exe + ".prev, to go back to it if the new one does not answer",
              [&p, kept, exe, prev]() -> base::Error {
                if (!p.Exists(exe)) return Note("no program is installed yet: nothing to keep");
                if (auto err = p.Remove(prev); err && !base::Is(err, base::ErrNotExist)) return err;
                if (auto err = copyFile(p, exe, prev)) return err;
                *kept = true;
                return {};
              },
              undo, "Giữ chương trình đang cài thành " + exe + ".prev, để quay lại nếu bản mới không trả lời"};
}

// How long a first install waits for its dashboard to answer.
constexpr int64_t kAnswerSeconds = 60;

// How long a first install then waits for the agent's first reading of the
// UPS: three polls, and 10 s at least. A UPS on USB gives its reading at the
// first poll after the service starts, or at the next one when its first
// reply comes empty while it wakes; and the monitor calls a link lost only
// after three polls whose replies failed. Past that, no UPS answers yet.
int64_t readingSeconds(int64_t poll_seconds) { return std::max<int64_t>(10, 3 * poll_seconds); }

// Asks the dashboard on port once a second until want accepts its answer,
// for up to seconds: nothing when it did, else what it last said.
std::optional<std::string> awaitAnswer(const machine& m, int64_t port, int64_t seconds,
                                       const std::function<bool(const agentAnswer&)>& want,
                                       const std::function<std::string(const agentAnswer&)>& told) {
  const base::Time deadline = m.now().Add(std::chrono::seconds(seconds));
  std::string detail;
  for (;;) {
    auto got = m.answer(port);
    if (got && want(*got)) return std::nullopt;
    detail = got ? told(*got) : got.error().Text();
    if (!(m.now().Sub(deadline) < base::Duration(0))) return detail;
    m.sleep(std::chrono::seconds(1));
  }
}

// Until the dashboard answers as version.
std::optional<std::string> awaitVersion(const machine& m, int64_t port, const std::string& version,
                                        int64_t seconds) {
  return awaitAnswer(
      m, port, seconds, [&version](const agentAnswer& a) { return a.version == version; },
      [](const agentAnswer& a) { return "it answered as version " + a.version; });
}

}  // namespace

Step confirm(const machine& m, int64_t port, const std::string& version) {
  return Step{base::Format("Wait up to %d s for the Orvane UPS service to answer as version %s on port %d; if it does "
                           "not, go back to the program kept",
                           kConfirmSeconds, version, port),
              [m, port, version]() -> base::Error {
                if (auto detail = awaitVersion(m, port, version, kConfirmSeconds))
                  return Bilingual(base::Format("%s (%s)", ErrNoAnswer.Text(), *detail),
                                   base::Format("phiên bản mới không trả lời kịp (%s)", *detail), {ErrNoAnswer});
                return {};
              },
              nullptr,
              base::Format("Chờ tối đa %d giây để dịch vụ Orvane UPS trả lời là phiên bản %s trên cổng %d; nếu "
                           "không, quay lại chương trình đã giữ",
                           kConfirmSeconds, version, port)};
}

namespace {

// A first install: the service runs, but the computer is told it is
// protected only once its own dashboard answers and the agent reads a UPS;
// another program on the port, or no UPS yet, leaves a note and the closing
// texts say so.
Step awaitDashboard(const machine& m, const Options& o, std::shared_ptr<PlanResult> result) {
  const int64_t port = o.Port, reading = readingSeconds(o.PollSeconds);
  const std::string version = o.Version;
  return Step{base::Format("Wait up to %d s for the Orvane UPS dashboard to answer as version %s on port %d, then up "
                           "to %d s for its first reading of the UPS",
                           kAnswerSeconds, version, port, reading),
              [m, port, version, reading, result]() -> base::Error {
                if (auto detail = awaitVersion(m, port, version, kAnswerSeconds)) {
                  result->NoDashboard = true;
                  return Note(base::Format("the service runs, but its dashboard did not answer on port %d (%s): "
                                           "another program may hold that port",
                                           port, *detail));
                }
                auto link = awaitAnswer(
                    m, port, reading, [](const agentAnswer& a) { return a.link == "ok"; },
                    [](const agentAnswer& a) { return "link: " + a.link; });
                if (!link) return {};
                result->NoReading = true;
                return Note(base::Format("the service runs, but no UPS answers on USB yet (%s)", *link));
              },
              nullptr,
              base::Format("Chờ tối đa %d giây để bảng điều khiển Orvane UPS trả lời là phiên bản %s trên cổng %d, "
                           "rồi tối đa %d giây để nó đọc được UPS lần đầu",
                           kAnswerSeconds, version, port, reading)};
}

// Whatever fails later, the entry names the program in place from here on.
base::Error copyStep(Platform& p, const Options& o, const layout& l) {
  if (auto err = p.MakeDirs(l.dir)) return err;
  if (!EqualFold(Clean(o.Source), Clean(l.exe))) {
    if (auto err = copyProgram(p, l.exe, o.Source, o.Image)) return err;
  }
  if (auto err = nameInEntry(p, o.Version)) return err;
  return p.WriteFile(l.icon, o.Icon, 0644);
}

base::Error trayStep(Platform& p, const Options& o, const layout& l) {
  auto path = placeTray(p, l, o.TrayImage);
  if (!path) return path.error();
  if (auto err = registerTray(p, *path)) return err;
  if (EqualFold(*path, l.tray)) return {};
  return Note(base::Format("an icon that could not be closed still runs from %s until its account signs out; the new "
                           "one is %s",
                           Base(l.tray), Base(*path)));
}

}  // namespace

std::string shortcut(int64_t port, const std::string& icon) {
  return base::Format("[InternetShortcut]\r\nURL=http://localhost:%d/\r\nIconFile=%s\r\nIconIndex=0\r\n", port, icon);
}

namespace {

// The port of an install's shortcut to the icon: text is exactly
// shortcut(port, icon) for it; else nothing.
std::optional<int64_t> shortcutPort(const std::string& text, const std::string& icon) {
  const std::string_view head = "[InternetShortcut]\r\nURL=http://localhost:";
  if (!text.starts_with(head)) return std::nullopt;
  int64_t port = 0;
  size_t at = head.size();
  for (; at < text.size() && at < head.size() + 5 && text[at] >= '0' && text[at] <= '9'; ++at) {
    port = port * 10 + (text[at] - '0');
  }
  if (at == head.size() || text != shortcut(port, icon)) return std::nullopt;
  return port;
}

}  // namespace

followed followPort(Files& p, const layout& l, int64_t port) {
  // Far more than any shortcut the install writes.
  constexpr int64_t kShortcutLimit = 4096;
  followed out;
  std::vector<base::Error> errs;
  for (const std::string& path : {l.desktop, l.startMenu}) {
    auto text = p.ReadFileAtMost(path, kShortcutLimit);
    if (!text) {
      // Gone, or too large to be the install's: not ours to write.
      if (!base::Is(text.error(), base::ErrNotExist) && !base::Is(text.error(), base::ErrTooLarge)) {
        errs.push_back(text.error());
      }
      continue;
    }
    auto was = shortcutPort(*text, l.icon);
    if (!was || *was == port) continue;
    if (base::Error e = copyFrom(p, shortcut(port, l.icon), path)) {
      errs.push_back(base::Errorf("%s: %w", path, e));
      continue;
    }
    out.rewritten.push_back(path);
  }
  out.err = base::Join(errs);
  return out;
}

std::string installedVersion(Platform& p, const layout& l) {
  auto v = p.RegString(kAppKey, "DisplayVersion");
  if (v && !v->empty()) return *v;
  return programVersion(p, l.exe);
}

base::Error registerApp(Platform& p, const layout& l, const Options& o) {
  const std::string site = o.Contact.Website.starts_with("https://") ? o.Contact.Website : "";
  const std::pair<const char*, std::string> texts[] = {
      {"DisplayName", "Orvane UPS"},
      {"Publisher", "Orvane"},
      {"DisplayVersion", o.Version},
      {"InstallLocation", l.dir},
      {"DisplayIcon", l.icon},
      {"UninstallString", "\"" + l.exe + "\" uninstall"},
      {"QuietUninstallString", "\"" + l.exe + "\" uninstall --quiet"},
      {"URLInfoAbout", site},
      {"HelpLink", site},
      {"HelpTelephone", o.Contact.Phone},
  };
  for (const auto& [name, value] : texts) {
    base::Error err = value.empty() ? p.RegDeleteValue(kAppKey, name) : p.RegSetString(kAppKey, name, value);
    if (err) return err;
  }
  auto size = p.FileSize(l.exe);
  const std::pair<const char*, uint32_t> numbers[] = {
      {"NoModify", 1}, {"NoRepair", 1}, {"EstimatedSize", size ? static_cast<uint32_t>(*size / 1024) : 0}};
  for (const auto& [name, value] : numbers)
    if (auto err = p.RegSetDword(kAppKey, name, value)) return err;
  return {};
}

namespace {

// What this computer had before the steps that add the pieces of an
// installation ran, each recorded as its step begins (until then nothing is
// taken away): a failed install takes away what it added, and only that.
struct before {
  bool running = true, dir = true, service = true, desktop = true, startMenu = true, entry = true, signIn = true;
};

// The service step's failure in both languages, a line for each part of the
// service's setup that failed, the system's words in parentheses. Not the
// service command's "service installed, but": the undo takes away a
// service this install registered. Any other failure stays as it came.
base::Error registerFailure(const base::Error& err) {
  if (!err) return err;
  struct Part {
    const base::Error& mark;
    const char* en;
    const char* vi;
  };
  const Part parts[] = {
      {svc::ErrRecoveryActions, "the restarts after the service stops on its own could not be set",
       "không đặt được việc tự chạy lại dịch vụ khi nó dừng ngoài ý muốn"},
      {svc::ErrRecoveryFlag, "the restart after an error exit could not be set",
       "không đặt được việc tự chạy lại dịch vụ khi nó thoát vì lỗi"},
      {svc::ErrPreshutdown, "the time the service has to stop before a shutdown could not be set",
       "không đặt được thời gian để dịch vụ dừng trước khi tắt máy"},
      {svc::ErrNotStarted, "the service did not start", "dịch vụ không khởi động được"},
  };
  std::string en, vi;
  for (const auto& member : err.Causes()) {
    const auto& c = member.Causes();
    const Part* found = nullptr;
    for (const auto& part : parts)
      if (c.size() == 2 && c[0].SameAs(part.mark)) found = &part;
    if (!found) return err;
    const std::string system = " (" + c[1].Text() + ")";
    en += (en.empty() ? "" : "\n") + std::string(found->en) + system;
    vi += (vi.empty() ? "" : "\n") + std::string(found->vi) + system;
  }
  if (en.empty()) return err;
  return Bilingual(std::move(en), std::move(vi), {err});
}

// Whether the registry value is there; one that cannot be read counts as
// there, so that nothing takes it away.
bool hasValue(Registry& p, const std::string& key, const std::string& name) {
  auto v = p.RegString(key, name);
  return v || !base::Is(v.error(), base::ErrNotExist);
}

}  // namespace

Plan installSteps(Platform& p, const machine& m, const Options& o, const layout& l) {
  Plan plan;
  auto installed = std::make_shared<std::string>();
  auto was = std::make_shared<before>();
  auto version = versionSteps(p, o.Version, o.AllowDowngrade, l.data, [&p, l] { return installedVersion(p, l); },
                              installed);
  version[0].Vi = "Kiểm tra phiên bản đang cài: phiên bản cũ hơn không bao giờ thay thế nó nếu không có "
                  "--allow-downgrade";
  version[1].Vi = "Giữ một bản sao cài đặt, tên config.json.<phiên bản đang cài>.bak, trong " + l.data;
  std::vector<Step> s;
  s.push_back(version[0]);
  s.push_back(Step{"Stop the Orvane UPS service if it is running",
                   [&p, was] {
                     was->running = p.ServiceRunning();
                     return p.StopService();
                   },
                   std::make_shared<const Step>(
                       Step{"Start the Orvane UPS service again, so that this computer stays protected",
                            [&p] { return p.StartService(); }, nullptr,
                            "Chạy lại dịch vụ Orvane UPS, để máy tính này vẫn được bảo vệ",
                            [was] { return was->running; }}),
                   "Dừng dịch vụ Orvane UPS nếu nó đang chạy"});
  s.push_back(Step{"Close the Orvane UPS icon next to the clock, and any Orvane UPS command still running",
                   [&p, l] { return closeAll(p, l); }, nullptr,
                   "Đóng biểu tượng Orvane UPS cạnh đồng hồ và mọi lệnh Orvane UPS còn đang chạy"});
  s.push_back(Step{"Make " + l.data +
                       " the folder for settings and history: only administrators may change it, and one that another "
                       "account made is moved aside",
                   [&p, l, m, result = plan.Result] { return prepareData(p, l.data, m.now(), *result); }, nullptr,
                   "Dùng " + l.data +
                       " làm thư mục cài đặt và lịch sử: chỉ quản trị viên được thay đổi nó, và thư mục do tài khoản "
                       "khác tạo sẽ được chuyển sang chỗ khác"});
  s.push_back(version[1]);
  if (o.Update) {
    std::shared_ptr<const Step> undo;
    s.push_back(keepPrevious(p, m, l.exe, installed, undo));
  }
  // The undo of a failed first install takes the folder with it; one that
  // was there before stays, with the program copied into it.
  s.push_back(Step{"Copy the program to " + l.dir,
                   [&p, o, l, was] {
                     was->dir = p.Exists(l.dir);
                     return copyStep(p, o, l);
                   },
                   std::make_shared<const Step>(Step{"Remove the program folder this install made",
                                                     [&p, o, l, result = plan.Result] {
                                                       return removeProgram(p, o.Source, l, *result);
                                                     },
                                                     nullptr, "Gỡ thư mục chương trình mà lần cài này đã tạo",
                                                     [was] { return !was->dir; }}),
                   "Chép chương trình vào " + l.dir});
  s.push_back(Step{"Remove the firewall rules for viewing from a phone: the service makes them again while viewing "
                   "from a phone is on, open on private and domain networks only",
                   [&p] {
                     p.RemoveFirewallRules();
                     return base::Error{};
                   },
                   nullptr,
                   "Gỡ các quy tắc tường lửa cho việc xem từ điện thoại: dịch vụ tạo lại chúng khi bật xem từ điện "
                   "thoại, chỉ mở trên mạng riêng và mạng miền"});
  // A service this install registered goes again when a later step fails:
  // otherwise it would run with no entry under installed apps to remove it.
  s.push_back(Step{"Register the Orvane UPS service: starts with Windows, " + p.RestartPolicy(),
                   [&p, l, was] {
                     was->service = p.ServiceInstalled();
                     return registerFailure(p.InstallService(l.exe, {"run"}));
                   },
                   std::make_shared<const Step>(Step{"Remove the Orvane UPS service this install registered",
                                                     [&p]() -> base::Error {
                                                       if (auto err = p.StopService()) return err;
                                                       base::Error err = p.UninstallService();
                                                       return base::Is(err, svc::ErrNotInstalled) ? base::Error{} : err;
                                                     },
                                                     nullptr, "Gỡ dịch vụ Orvane UPS mà lần cài này đã đăng ký",
                                                     [was] { return !was->service; }}),
                   "Đăng ký dịch vụ Orvane UPS: chạy cùng Windows, và tự chạy lại mỗi khi nó dừng ngoài ý muốn"});
  s.push_back(o.Update ? confirm(m, o.Port, o.Version) : awaitDashboard(m, o, plan.Result));
  s.push_back(Step{"Add the Orvane UPS shortcut to the Start menu and the desktop",
                   [&p, o, l, was]() -> base::Error {
                     was->desktop = p.Exists(l.desktop);
                     was->startMenu = p.Exists(l.startMenu);
                     const std::string text = shortcut(o.Port, l.icon);
                     (void)p.WriteFile(l.desktop, text, 0644);  // best effort
                     return p.WriteFile(l.startMenu, text, 0644);
                   },
                   std::make_shared<const Step>(Step{"Remove the shortcuts this install added",
                                                     [&p, l, was]() -> base::Error {
                                                       base::Error a, b;
                                                       if (!was->desktop) a = p.Remove(l.desktop);
                                                       if (!was->startMenu) b = p.Remove(l.startMenu);
                                                       if (base::Is(a, base::ErrNotExist)) a = {};
                                                       if (base::Is(b, base::ErrNotExist)) b = {};
                                                       return base::Join({a, b});
                                                     },
                                                     nullptr, "Gỡ các lối tắt mà lần cài này đã thêm",
                                                     [was] { return !was->desktop || !was->startMenu; }}),
                   "Thêm lối tắt Orvane UPS vào menu Start và màn hình nền"});
  // After a later failure the entry is gone with a first install; else it
  // stays, so that what is on the computer can be removed from Settings,
  // naming the version of the program that stays (see copyStep and the keep
  // step's undo): a later installer's version check reads it.
  s.push_back(Step{"List Orvane UPS under installed apps, so it can be removed from Settings",
                   [&p, o, l, was] {
                     was->entry = hasValue(p, kAppKey, "UninstallString");
                     return registerApp(p, l, o);
                   },
                   std::make_shared<const Step>(Step{"Remove the entry under installed apps this install made",
                                                     [&p] { return p.RegDeleteKey(kAppKey); }, nullptr,
                                                     "Gỡ mục trong danh sách ứng dụng đã cài mà lần cài này đã tạo",
                                                     [was] { return !was->entry && !was->dir; }}),
                   "Ghi Orvane UPS vào danh sách ứng dụng đã cài, để có thể gỡ nó trong Cài đặt"});
  s.push_back(Step{"Show the Orvane UPS icon next to the clock from the next sign-in on",
                   [&p, o, l, was] {
                     was->signIn = hasValue(p, kRunKey, kRunValue);
                     return trayStep(p, o, l);
                   },
                   std::make_shared<const Step>(Step{"Remove the icon's start at sign-in this install added",
                                                     [&p] { return unregisterTray(p); }, nullptr,
                                                     "Gỡ việc tự chạy biểu tượng khi đăng nhập mà lần cài này đã thêm",
                                                     [was] { return !was->signIn; }}),
                   "Hiện biểu tượng Orvane UPS cạnh đồng hồ từ lần đăng nhập tới"});
  plan.Steps = std::move(s);
  return plan;
}

base::Result<agentAnswer> askDashboard(int64_t port) {
  auto ctx = base::Context::Background();
  auto found = base::FindAgent(ctx, *base::DefaultHttpClient(), port, {std::chrono::seconds(3), 1 << 20});
  if (!found) return base::Fail(found.error());
  agentAnswer a;
  a.version = found->State["agent"]["version"].get<std::string>();
  if (auto link = found->State.find("link"); link != found->State.end() && link->is_string()) {
    a.link = link->get<std::string>();
  }
  return a;
}

Plan Install(const Options& o) {
  Platform& p = SystemPlatform();
  machine m{[&p] { return p.StopService(); }, askDashboard,
            [](base::Duration d) { (void)base::SystemClock().Sleep(base::Context::Background(), d); },
            [] { return base::SystemClock().Now(); }};
  return installSteps(p, m, o, systemLayout(p));
}

}  // namespace orvane::install
