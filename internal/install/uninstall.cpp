#include <algorithm>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/install/path.h"
#include "internal/install/plan.h"
#include "internal/install/tray.h"
#include "internal/install/trust.h"
#include "internal/svc/svc.h"

namespace orvane::install {
namespace {

// Deletes path with everything in it. A link (symbolic link, junction,
// mount point) is removed itself and never entered, so nothing outside the
// folder can be reached through it. Goes on past failures; the first one is
// the result.
base::Error deleteTree(Files& p, const std::string& path) {
  auto e = p.Inspect(path);
  if (!e) return base::Is(e.error(), base::ErrNotExist) ? base::Error{} : e.error();
  base::Error first;
  if (e->Dir && !e->Link) {
    auto names = p.List(path);
    if (!names) return names.error();
    for (const auto& child : *names)
      if (auto err = deleteTree(p, child); err && !first) first = err;
  }
  if (auto err = p.Remove(path); err && !base::Is(err, base::ErrNotExist) && !first) first = err;
  return first;
}

void walk(Files& p, const std::string& dir, std::vector<std::string>& folders, std::vector<std::string>& files) {
  folders.push_back(dir);
  auto names = p.List(dir);
  if (!names) return;
  for (const auto& child : *names) {
    auto e = p.Inspect(child);
    if (!e) continue;
    if (e->Dir && !e->Link) walk(p, child, folders, files);
    else files.push_back(child);
  }
}

// name followed by ".untrusted-YYYYMMDD-hhmmss", and "-N" (2 to 99) when
// another was moved aside in the same second, as prepareData names the
// settings folder it moves aside.
bool movedAsideName(const std::string& entry, const std::string& name) {
  const std::string lead = name + ".untrusted-";
  if (entry.size() < lead.size() + 15 || !entry.starts_with(lead)) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < 15; ++i) {
    const char c = entry[lead.size() + i];
    if (i == 8 ? c != '-' : !digit(c)) return false;
  }
  const std::string number = entry.substr(lead.size() + 15);
  if (number.empty()) return true;
  if (number.size() < 2 || number.size() > 3 || number[0] != '-' || number[1] == '0') return false;
  if (!std::all_of(number.begin() + 1, number.end(), digit)) return false;
  const int n = std::stoi(number.substr(1));
  return n >= 2 && n <= kMaxAsideNumber;
}

// The settings folder, when it is there, and the folders moved aside from
// it, in name order.
std::vector<std::string> settingsFolders(Files& p, const std::string& path, const std::string& name) {
  std::vector<std::string> out;
  if (p.Exists(path)) out.push_back(path);
  auto names = p.List(Dir(path));
  if (!names) return out;
  for (const auto& child : *names)
    if (movedAsideName(Base(child), name)) out.push_back(child);
  return out;
}

}  // namespace

// A folder moved aside was untrusted: other accounts may still write in it,
// and swap a folder in it for a link while it is deleted. It goes by handle.
base::Error removeMovedAside(Files& p, const std::string& path, const std::string& name) {
  if (Base(path) != name || Dir(path).size() <= 2)
    return base::Errorf("refusing to delete %q: not a %s folder", path, name);
  auto names = p.List(Dir(path));
  if (!names) return base::Is(names.error(), base::ErrNotExist) ? base::Error{} : names.error();
  std::vector<base::Error> errs;
  for (const auto& child : *names)
    if (movedAsideName(Base(child), name)) errs.push_back(p.DeleteTree(child));
  return base::Join(std::move(errs));
}

bool anythingInstalled(Platform& p, const layout& l) {
  return p.Exists(l.dir) || p.RegString(kAppKey, "DisplayVersion").has_value();
}

// Nothing tells that the settings folder is still the administrators'
// alone when it is purged: it goes by handle too.
base::Error removeFolder(Files& p, const std::string& path, const std::string& name) {
  if (Base(path) != name || Dir(path).size() <= 2)
    return base::Errorf("refusing to delete %q: not a %s folder", path, name);
  return p.DeleteTree(path);
}

leftFiles leaveForReboot(Platform& p, const std::string& dir) {
  std::vector<std::string> folders, files;
  walk(p, dir, folders, files);
  std::vector<base::Error> errs;
  const std::string suffix = base::Format(".removed-%d", p.SelfPid());
  for (const auto& f : files) {
    const std::string moved = f + suffix;
    if (auto err = p.Rename(f, moved)) {
      errs.push_back(err);
      continue;
    }
    errs.push_back(p.DeleteAtReboot(moved));
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) errs.push_back(p.DeleteAtReboot(*it));
  return {files, base::Join(std::move(errs))};
}

std::string removeCommand(const std::string& system_folder, const std::string& dir, uint32_t pid,
                          const std::string& marker) {
  const std::string list = "\"" + Join(system_folder, "tasklist.exe") + "\"";
  const std::string find = "\"" + Join(system_folder, "find.exe") + "\"";
  const std::string pause = "\"" + Join(system_folder, "ping.exe") + "\" -n 2 127.0.0.1 >nul";
  const std::string id = std::to_string(pid);
  return "cmd.exe /d /c \"(for /l %i in (1,1,120) do @if not defined ORVANE_UPS_ENDED (" + list + " /nh /fi \"PID eq " +
         id + "\" >\"" + marker + "\" 2>nul & " + find + " \"" + id + "\" \"" + marker + "\" >nul && " + pause +
         " || set ORVANE_UPS_ENDED=1))" + " & del \"" + marker + "\" 2>nul" + " & (for /l %i in (1,1,10) do @if exist \"" +
         dir + "\" (rmdir /s /q \"" + dir + "\" 2>nul & if exist \"" + dir + "\" " + pause + "))\"";
}

base::Error startRemover(Platform& p, const std::string& dir, uint32_t pid) {
  if (Base(dir) != "Orvane UPS") return base::Errorf("refusing to delete %q", dir);
  const std::string temp = p.TempFolder();
  const std::string marker = Join(temp, base::Format("orvane-ups-remove-%d.txt", pid));
  return p.StartHidden(Join(p.SystemFolder(), "cmd.exe"), removeCommand(p.SystemFolder(), dir, pid, marker), temp);
}

base::Error removeProgram(Platform& p, const std::string& source, const layout& l, PlanResult& result) {
  if (Base(l.dir) != "Orvane UPS") return base::Errorf("refusing to delete %q", l.dir);
  if (!deleteTree(p, l.dir) || !p.Exists(l.dir)) return {};
  leftFiles left = leaveForReboot(p, l.dir);
  const std::string self = Clean(source);
  std::string names;
  for (const auto& f : left.files) {
    if (EqualFold(Clean(f), self)) continue;
    names += (names.empty() ? "" : ", ") + Base(f);
  }
  if (Lower(self).starts_with(Lower(Clean(l.dir)) + "\\")) {
    const std::string dir = l.dir;
    const uint32_t pid = p.SelfPid();
    result.Arm([&p, dir, pid] { return startRemover(p, dir, pid); });
  }
  if (left.err) return Note(base::Format("%s could not be removed (%v): delete it after the next restart", l.dir, left.err));
  if (names.empty()) return {};
  return Note(base::Format("%s still in use: removed at the next restart of Windows", names));
}

Plan uninstallSteps(Platform& p, const Options& o, const layout& l) {
  Plan plan;
  std::vector<Step>& s = plan.Steps;
  s.push_back(Step{"Stop and remove the Orvane UPS service",
                   [&p]() -> base::Error {
                     if (auto err = p.StopService()) return err;
                     base::Error err = p.UninstallService();
                     return base::Is(err, svc::ErrNotInstalled) ? base::Error{} : err;
                   },
                   nullptr, "Dừng và gỡ dịch vụ Orvane UPS"});
  s.push_back(Step{"Remove the Orvane UPS icon next to the clock",
                   [&p, l]() -> base::Error {
                     if (auto err = unregisterTray(p)) return err;
                     p.EnableDebugPrivilege();
                     base::Error a = closeOthers(p, l.exe);
                     base::Error b = closeTrays(p, l);
                     if (base::Error both = base::Join({a, b}))
                       return Note(base::Format("%v; their files go at the next restart of Windows", both));
                     return {};
                   },
                   nullptr, "Gỡ biểu tượng Orvane UPS cạnh đồng hồ"});
  // Both rules go: the dashboard's and the one for the name.
  s.push_back(Step{"Remove the firewall rule for viewing from a phone",
                   [&p] {
                     p.RemoveFirewallRules();
                     return base::Error{};
                   },
                   nullptr, "Gỡ quy tắc tường lửa cho việc xem từ điện thoại"});
  s.push_back(Step{"Remove the shortcuts and the entry under installed apps",
                   [&p, l]() -> base::Error {
                     (void)p.Remove(l.startMenu);
                     (void)p.Remove(l.desktop);
                     return p.RegDeleteKey(kAppKey);
                   },
                   nullptr, "Gỡ các lối tắt và mục trong danh sách ứng dụng đã cài"});
  if (o.Purge)
    s.push_back(Step{"Delete settings and history in " + l.data,
                     [&p, l, result = plan.Result]() -> base::Error {
                       // What is gone afterwards of what was there is told
                       // at the end, also when nothing else was installed.
                       const std::vector<std::string> there = settingsFolders(p, l.data, "DuraraRAV");
                       base::Error err = removeFolder(p, l.data, "DuraraRAV");
                       // The folders an install moved aside hold old settings
                       // and history too; one that stays is said, and the
                       // program still goes.
                       if (!err) {
                         if (base::Error aside = removeMovedAside(p, l.data, "DuraraRAV"))
                           err = Note(base::Format("%v; delete what is left of it by hand", aside));
                       }
                       for (const auto& f : there)
                         if (!p.Exists(f)) result->Deleted.push_back(f);
                       return err;
                     },
                     nullptr, "Xoá cài đặt và lịch sử trong " + l.data});
  else
    s.push_back(Step{"Keep settings and history in " + l.data + " (to delete them too: uninstall --purge)", nullptr,
                     nullptr, "Giữ cài đặt và lịch sử trong " + l.data + " (để xoá cả chúng: uninstall --purge)"});
  s.push_back(Step{"Remove the program folder " + l.dir,
                   [&p, o, l, result = plan.Result] { return removeProgram(p, o.Source, l, *result); }, nullptr,
                   "Gỡ thư mục chương trình " + l.dir});
  return plan;
}

}  // namespace orvane::install
