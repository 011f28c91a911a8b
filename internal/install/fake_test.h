// An in-memory computer for the installer's tests, one fake per concern of
// the layer over one shared state: files and folders with owners and access
// lists, the registry, running programs, the service and the firewall rules,
// each changing call logged and each able to fail on demand. A test of a
// step that takes one concern uses that fake alone; FakePlatform is them all.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/install/path.h"
#include "internal/install/platform.h"
#include "internal/svc/svc.h"

namespace orvane::install {

// What the fakes share: the files, the programs that hold them open, and the
// log of the changing calls with the failures asked for.
class FakeComputer {
 public:
  // One entry of the fake disk, file or folder alike. A fresh one is an empty file with one link
  // under the Protected access list; a test can alter the fields through the reference that Dir
  // and File return.
  struct Node {
    std::string path;  // as made
    bool dir = false;
    // When set, Remove takes this entry together with those keyed below it, and deleteEntries does
    // not descend into it.
    bool link = false;
    uint32_t links = 1;
    std::string data;
    winsec::Descriptor sec = Protected();
  };
  // The descriptor a new Node starts with and LockFolder puts back: Administrators own it, and
  // Users get a narrower access mask than SYSTEM and Administrators. A test that wants an
  // unprotected folder must change the node's sec itself.
  static winsec::Descriptor Protected() {
    winsec::Descriptor d;
    d.Owner = winsec::Account{winsec::kAdministratorsSid, "BUILTIN\\Administrators"};
    d.HasList = true;
    d.Entries = {{winsec::kAccessAllowed, 3, 0x1F01FF, {winsec::kSystemSid, "SYSTEM"}},
                 {winsec::kAccessAllowed, 3, 0x1F01FF, {winsec::kAdministratorsSid, "Administrators"}},
                 {winsec::kAccessAllowed, 3, 0x1200a9, {"S-1-5-32-545", "Users"}}};
    return d;
  }

  // Files and folders, keyed by the cleaned path in lower case.
  std::map<std::string, Node> fs;
  // Running programs: image path (lower case) -> process ids.
  std::map<std::string, std::vector<uint32_t>> procs;
  std::vector<std::string> calls;  // "op path" of every changing call, in order
  // "op" or "op path" (path cleaned, lower case) -> the error that call gives.
  std::map<std::string, base::Error> fail;

  // Parents are not made along the way: "C:\Users\Public" gets an entry but "C:\Users" does not.
  // "C:" is listed because install::Dir gives it as the parent of "C:\Temp", and WriteFile and
  // CreateFolder look the parent up.
  FakeComputer() {
    for (const char* d : {"C:", "C:\\Program Files", "C:\\ProgramData", "C:\\Users\\Public", "C:\\Temp",
                          "C:\\Windows\\System32", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
                          "C:\\Users\\Public\\Desktop"})
      Dir(d);
  }
  virtual ~FakeComputer() = default;

  // Makes "c:/temp/A" and "C:\Temp\a" the same entry. Index fs and procs with its result, not with
  // a raw path.
  static std::string Key(const std::string& p) { return Lower(Clean(p)); }
  // Makes the entry or turns an existing one into a folder, keeping its other fields. It makes no
  // parents and logs nothing, so a test can set the scene with it.
  Node& Dir(const std::string& p) {
    Node& n = fs[Key(p)];
    n.path = Clean(p);
    n.dir = true;
    return n;
  }
  // An entry already there gets the new text but keeps its access list, so WriteFile over a file
  // does not reset its security.
  Node& File(const std::string& p, const std::string& data) {
    Node& n = fs[Key(p)];
    n.path = Clean(p);
    n.data = data;
    return n;
  }
  bool Has(const std::string& p) const { return fs.count(Key(p)) > 0; }
  std::string Data(const std::string& p) const {
    auto it = fs.find(Key(p));
    return it == fs.end() ? "<none>" : it->second.data;
  }
  // Files under dir (recursively), cleaned paths.
  std::vector<std::string> Under(const std::string& dir) const {
    std::vector<std::string> out;
    // The trailing separator keeps siblings out: for "C:\Temp" the prefix is "c:\temp\", which
    // neither "c:\temp2\x" nor the folder's own key matches.
    const std::string k = Key(dir) + "\\";
    for (const auto& [key, n] : fs)
      if (key.starts_with(k)) out.push_back(n.path);
    return out;
  }

 protected:
  static base::Error NotExist(const std::string& p) { return base::Errorf("%s: %w", p, base::ErrNotExist); }
  // A failure set for one path wins over one set for the whole operation. With both "write" and
  // "write c:\temp\a" in fail, writing that file gives the second. An empty Error lets the call go
  // on.
  base::Error Failed(const std::string& op, const std::string& p) {
    if (auto it = fail.find(op + " " + Key(p)); it != fail.end()) return it->second;
    if (auto it = fail.find(op); it != fail.end()) return it->second;
    return {};
  }
  // Logs before looking for a failure, so a call that fails on demand, or is refused further on,
  // still stands in calls.
  base::Error Change(const std::string& op, const std::string& p) {
    calls.push_back(p.empty() ? op : op + " " + Clean(p));
    return Failed(op, p);
  }
  // Terminate empties a program's list but leaves its key in procs, so finding the key is not
  // enough.
  bool InUse(const std::string& p) const {
    auto it = procs.find(Key(p));
    return it != procs.end() && !it->second.empty();
  }
};

class FakeFolders : public virtual Folders {
 public:
  std::string ProgramFiles() override { return "C:\\Program Files"; }
  std::string CommonAppData() override { return "C:\\ProgramData"; }
  std::string PublicFolder() override { return "C:\\Users\\Public"; }
  // A field, unlike the fixed folders around it, so a test can point it elsewhere. The test must
  // then make that folder too, since CreateTemp refuses a missing one.
  std::string temp = "C:\\Temp";
  std::string TempFolder() override { return temp; }
  std::string SystemFolder() override { return "C:\\Windows\\System32"; }
  std::string DataFolder() override { return "C:\\ProgramData\\DuraraRAV"; }
};

class FakeFiles : public virtual Files, public virtual FakeComputer {
 public:
  bool Exists(const std::string& p) override { return Has(p); }
  base::Result<std::string> ReadFile(const std::string& p) override {
    if (auto e = Failed("read", p)) return base::Fail(e);
    auto it = fs.find(Key(p));
    if (it == fs.end()) return base::Fail(NotExist(p));
    return it->second.data;
  }
  base::Result<std::string> ReadFileAtMost(const std::string& p, int64_t limit) override {
    // Goes through ReadFile, so a failure set for "read" applies here too. With a limit of 10, a
    // file of 10 bytes is returned and one of 11 gives ErrTooLarge.
    auto data = ReadFile(p);
    if (data && static_cast<int64_t>(data->size()) > limit) {
      return base::Fail(base::Error::Wrap("read " + p + ": larger than " + std::to_string(limit) + " bytes",
                                          {base::ErrTooLarge}));
    }
    return data;
  }
  base::Result<int64_t> FileSize(const std::string& p) override {
    auto it = fs.find(Key(p));
    if (it == fs.end()) return base::Fail(NotExist(p));
    return static_cast<int64_t>(it->second.data.size());
  }
  base::Error WriteFile(const std::string& p, const std::string& data, int) override {
    if (auto e = Change("write", p)) return e;
    // The member Dir hides the path function of the same name, hence install::Dir.
    if (!Has(install::Dir(p))) return NotExist(install::Dir(p));
    if (InUse(p)) return base::Error::New("write " + p + ": in use");
    File(p, data);
    return {};
  }
  base::Result<std::string> CreateTemp(const std::string& dir, const std::string& prefix) override {
    if (auto e = Change("temp", dir)) return base::Fail(e);
    if (!Has(dir)) return base::Fail(NotExist(dir));
    // The counter is never reset, so names are predictable and differ: prefix "x" gives x1, then
    // x2.
    const std::string p = Join(dir, prefix + std::to_string(++temps_));
    File(p, "");
    return p;
  }
  base::Error MakeDirs(const std::string& p) override {
    if (auto e = Change("mkdirs", p)) return e;
    // Walks upwards to the first ancestor that exists: "C:\ProgramData\A\B" makes B, then A, and
    // stops at ProgramData. On an unknown drive it makes "D:" as well and ends there, because
    // install::Dir of "D:" is empty.
    for (std::string d = Clean(p); !d.empty() && !Has(d); d = install::Dir(d)) Dir(d);
    return {};
  }
  base::Error Rename(const std::string& from, const std::string& to) override {
    if (auto e = Change("rename", from)) return e;
    if (!Has(from)) return NotExist(from);
    if (InUse(from) && !fs[Key(from)].dir) {
      // Windows lets a running program's file be renamed, not replaced.
    }
    if (Has(to) && InUse(to)) return base::Error::New("rename " + to + ": in use");
    // Moved entries are gathered apart and put back after the loop; inserted into fs during the
    // walk, they could be met again.
    std::map<std::string, Node> moved;
    const std::string k = Key(from);
    for (auto it = fs.begin(); it != fs.end();) {
      if (it->first == k || it->first.starts_with(k + "\\")) {
        Node n = it->second;
        // The stored path and Clean(from) differ at most in letter case, so the cut falls in the
        // right place: from C:\A to C:\B, "C:\A\x.txt" becomes "C:\B" plus "\x.txt".
        n.path = Clean(to) + n.path.substr(Clean(from).size());
        moved[Key(n.path)] = n;
        it = fs.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [key, n] : moved) fs[key] = n;
    if (auto it = procs.find(k); it != procs.end()) {
      // Copied out before the erase destroys them. The program keeps running under its new path,
      // so that path is now in use and the old one is free.
      std::vector<uint32_t> pids = it->second;
      procs.erase(it);
      procs[Key(to)] = pids;
    }
    return {};
  }
  base::Error Remove(const std::string& p) override {
    if (auto e = Change("remove", p)) return e;
    auto it = fs.find(Key(p));
    if (it == fs.end()) return NotExist(p);
    if (it->second.dir && !it->second.link && !Under(p).empty()) return base::Error::New("remove " + p + ": not empty");
    if (InUse(p)) return base::Error::New("remove " + p + ": in use");
    if (it->second.link) {
      // What showed through the link is its target's, elsewhere: it stays
      // there, and is no longer seen here.
      const std::string k = Key(p) + "\\";
      std::erase_if(fs, [&k](const auto& e) { return e.first.starts_with(k); });
    }
    fs.erase(Key(p));
    return {};
  }
  // Entry by entry, as the system's does it by handle: a link goes itself,
  // and each entry's removal is logged and can fail ("remove path"); the
  // call itself is logged as "deltree path".
  base::Error DeleteTree(const std::string& p) override {
    // Logged directly and not through Change, so a failure set for "deltree" has no effect; set it
    // for "inspect", "list" or "remove".
    calls.push_back("deltree " + Clean(p));
    return deleteEntries(p);
  }
  // Children go before their folder, or Remove would refuse it as not empty. A child that fails
  // does not stop its siblings; its folder then fails as well, but the first error, which names
  // the cause, is the one returned. A path already gone counts as deleted.
  base::Error deleteEntries(const std::string& p) {
    auto e = Inspect(p);
    if (!e) return base::Is(e.error(), base::ErrNotExist) ? base::Error{} : e.error();
    base::Error first;
    if (e->Dir && !e->Link) {
      auto names = List(p);
      if (!names) return names.error();
      for (const auto& child : *names)
        if (auto err = deleteEntries(child); err && !first) first = err;
    }
    if (auto err = Remove(p); err && !base::Is(err, base::ErrNotExist) && !first) first = err;
    return first;
  }
  base::Result<std::vector<std::string>> List(const std::string& dir) override {
    if (auto e = Failed("list", dir)) return base::Fail(e);
    auto it = fs.find(Key(dir));
    if (it == fs.end()) return base::Fail(NotExist(dir));
    std::vector<std::string> out;
    const std::string k = Key(dir) + "\\";
    // Direct children only: below "c:\temp\", "c:\temp\a" counts, while "c:\temp\sub\b" holds a
    // further backslash and is left out.
    for (const auto& [key, n] : fs)
      if (key.starts_with(k) && key.find('\\', k.size()) == std::string::npos) out.push_back(n.path);
    return out;
  }
  base::Result<winsec::Entry> Inspect(const std::string& p) override {
    if (auto e = Failed("inspect", p)) return base::Fail(e);
    auto it = fs.find(Key(p));
    if (it == fs.end()) return base::Fail(NotExist(p));
    return winsec::Entry{it->second.dir, it->second.link, it->second.links, it->second.sec};
  }
  base::Error CreateFolder(const std::string& p) override {
    if (auto e = Change("create", p)) return e;
    // Unlike in MakeDirs, an existing entry or a missing parent is an error, so success means the
    // folder is new.
    if (Has(p)) return base::Error::New("create " + p + ": exists");
    if (!Has(install::Dir(p))) return NotExist(install::Dir(p));
    Dir(p);
    return {};
  }
  base::Error LockFolder(const std::string& p) override {
    if (auto e = Change("lock", p)) return e;
    fs[Key(p)].sec = Protected();
    return {};
  }
  // Shows only in the log: the entry stays in fs, as no reboot is played out.
  base::Error DeleteAtReboot(const std::string& p) override { return Change("reboot", p); }
  base::Result<std::unique_ptr<HeldFile>> Hold(const std::string& p) override {
    // The holder gets its own copy of the text, so a later write or removal does not change what
    // it reads.
    auto data = ReadFile(p);
    if (!data) return base::Fail(data.error());
    return std::unique_ptr<HeldFile>(new Held(p, *data));
  }

 private:
  class Held final : public HeldFile {
   public:
    Held(std::string p, std::string d) : p_(std::move(p)), d_(std::move(d)) {}
    const std::string& Path() const override { return p_; }
    base::Error Rewind() override {
      at_ = 0;
      return {};
    }
    base::Result<size_t> Read(char* buf, size_t n) override {
      // at_ never passes the size, so the subtraction cannot wrap. Five bytes read through a
      // buffer of four give 4, then 1, then 0 at the end.
      n = std::min(n, d_.size() - at_);
      d_.copy(buf, n, at_);
      at_ += n;
      return n;
    }

   private:
    std::string p_, d_;
    size_t at_ = 0;
  };
  int temps_ = 0;
};

class FakeRegistry : public virtual Registry, public virtual FakeComputer {
 public:
  // Registry: key (lower case) -> value name -> text (numbers as "dword:N").
  std::map<std::string, std::map<std::string, std::string>> reg;
  std::string Reg(const std::string& key, const std::string& name) const {
    auto k = reg.find(Lower(key));
    if (k == reg.end()) return "<none>";
    auto v = k->second.find(name);
    return v == k->second.end() ? "<none>" : v->second;
  }
  base::Result<std::string> RegString(const std::string& key, const std::string& name) override {
    // Key and name are joined into the path that fail is searched for, so a single value can be
    // made to fail.
    if (auto e = Failed("regget", key + "\\" + name)) return base::Fail(e);
    std::string v = Reg(key, name);
    if (v == "<none>") return base::Fail(base::ErrNotExist);
    return v;
  }
  base::Error RegSetString(const std::string& key, const std::string& name, const std::string& value) override {
    if (auto e = Change("regset", key + "\\" + name)) return e;
    reg[Lower(key)][name] = value;
    return {};
  }
  base::Error RegSetDword(const std::string& key, const std::string& name, uint32_t value) override {
    if (auto e = Change("regset", key + "\\" + name)) return e;
    // Kept as text: 5 is stored as "dword:5", and RegString hands it back in that form.
    reg[Lower(key)][name] = "dword:" + std::to_string(value);
    return {};
  }
  base::Error RegDeleteValue(const std::string& key, const std::string& name) override {
    if (auto e = Change("regdel", key + "\\" + name)) return e;
    auto k = reg.find(Lower(key));
    // A key or value that is not there is no error.
    if (k != reg.end()) k->second.erase(name);
    return {};
  }
  base::Error RegDeleteKey(const std::string& key) override {
    if (auto e = Change("regdelkey", key)) return e;
    reg.erase(Lower(key));
    return {};
  }
};

class FakeProcesses : public virtual Processes, public virtual FakeComputer {
 public:
  std::set<uint32_t> stubborn;  // processes that cannot be ended
  std::set<std::string> names;  // executable names of other processes
  std::string versionOut;       // what a program prints for "version"
  std::vector<std::string> started;

  // Running leaves this id out, so a test can list 4242 under an image to play the installer
  // running from that file. InUse still counts it.
  uint32_t SelfPid() override { return 4242; }
  base::Result<std::vector<uint32_t>> Running(const std::string& p) override {
    if (auto e = Failed("running", p)) return base::Fail(e);
    // Ids kept in procs for a path with no entry in fs are not reported.
    if (!Has(p)) return std::vector<uint32_t>{};
    auto it = procs.find(Key(p));
    std::vector<uint32_t> out;
    if (it != procs.end())
      for (uint32_t pid : it->second)
        if (pid != SelfPid()) out.push_back(pid);
    return out;
  }
  base::Error Terminate(uint32_t pid) override {
    calls.push_back("terminate " + std::to_string(pid));
    if (stubborn.count(pid)) return base::Error::New("access denied");
    // Once an image's list is empty its file is no longer in use, so it can be overwritten or
    // removed. An id found in no list is no error.
    for (auto& [img, pids] : procs) std::erase(pids, pid);
    return {};
  }
  void EnableDebugPrivilege() override { calls.push_back("debug"); }
  // Only the name asked for is put in lower case, so a test must fill names in lower case.
  bool ProcessNamed(const std::string& name) override { return names.count(Lower(name)) > 0; }
  base::Result<std::string> RunVersion(const std::string& p) override {
    if (auto e = Failed("version", p)) return base::Fail(e);
    return versionOut;
  }
  base::Error StartHidden(const std::string& program, const std::string& line, const std::string&) override {
    if (auto e = Change("hidden", program)) return e;
    // The command line is recorded here, the program path in Start. Neither adds to procs, so
    // Running does not show what was started.
    started.push_back(line);
    return {};
  }
  base::Error Start(const std::string& program, const std::vector<std::string>&, const std::string&) override {
    if (auto e = Change("start", program)) return e;
    started.push_back(program);
    return {};
  }
};

class FakeService : public virtual Service, public virtual FakeComputer {
 public:
  std::string service = "none";  // "none", "running", "stopped"

  base::Error StopService() override {
    if (auto e = Change("svcstop", "")) return e;
    // Stopping an absent service succeeds and leaves "none".
    if (service == "running") service = "stopped";
    return {};
  }
  base::Error StartService() override {
    if (auto e = Change("svcstart", "")) return e;
    if (service == "stopped") service = "running";
    return {};
  }
  base::Error InstallService(const std::string& program, const std::vector<std::string>&) override {
    if (auto e = Change("svcinstall", program)) return e;
    // Installing also starts the service, whatever state it was in.
    service = "running";
    return {};
  }
  bool ServiceInstalled() override { return service != "none"; }
  bool ServiceRunning() override { return service == "running"; }
  base::Error UninstallService() override {
    if (auto e = Change("svcuninstall", "")) return e;
    if (service == "none") return svc::ErrNotInstalled;
    service = "none";
    return {};
  }
  std::string RestartPolicy() override { return svc::RestartPolicy(); }
};

class FakeFirewall : public virtual Firewall, public virtual FakeComputer {
 public:
  // Nothing can be returned here, so a failure asked for is dropped, but the call is still logged.
  void RemoveFirewallRules() override { (void)Change("firewall", ""); }
};

class FakePrompts : public virtual Prompts, public virtual FakeComputer {
 public:
  bool elevated = true;
  int elevateCode = 0;
  base::Error elevateErr;
  std::vector<std::string> told;  // texts shown in boxes
  std::vector<bool> warned;       // each box's icon: a warning or not
  bool console = false;           // started by a double click

  bool Elevated() override { return elevated; }
  // The arguments go into one log entry, such as "elevate a b". An elevateErr set by the test wins
  // over elevateCode.
  base::Result<int> Elevate(const std::vector<std::string>& args) override {
    std::string line = "elevate";
    for (const auto& a : args) line += " " + a;
    calls.push_back(line);
    if (elevateErr) return base::Fail(elevateErr);
    return elevateCode;
  }
  void HideConsole() override { calls.push_back("hideconsole"); }
  bool OwnsConsole() override { return console; }
  bool Ask(const std::string&) override { return true; }
  void Tell(const std::string& text, bool warning) override {
    // Both lists grow together, so the same index in each means the same box.
    told.push_back(text);
    warned.push_back(warning);
  }
  base::Error Open(const std::string& address, const std::string&) override {
    calls.push_back("open " + address);
    return {};
  }
};

// The fakes inherit FakeComputer virtually, so there is one copy of it here: ending a program
// through FakeProcesses frees its file for FakeFiles, and the calls land in one log in order. With
// plain inheritance each fake would have its own files and log.
class FakePlatform final : public Platform,
                           public FakeFolders,
                           public FakeFiles,
                           public FakeRegistry,
                           public FakeProcesses,
                           public FakeService,
                           public FakeFirewall,
                           public FakePrompts {};

// A small PE32+ program of the subsystem, with body bytes and, when given,
// certificate data at its end.
inline std::string TestProgram(uint16_t subsystem, const std::string& body, const std::string& cert = "") {
  // 88 bytes come before the optional header (64 of DOS header, 4 of signature, 20 of file header)
  // and 240 belong to it, which makes 328; body follows directly.
  std::string b(328, '\0');
  b[0] = 'M', b[1] = 'Z';
  b[60] = 64;
  // The length must be given, as the literal alone would end at its first zero byte.
  b.replace(64, 4, std::string("PE\0\0", 4));
  b[84] = char(240);                      // size of the optional header
  b[88] = 0x0B, b[89] = 0x02;             // PE32+
  b[88 + 64] = 0x55;                      // a checksum
  // Only the low byte is written, so subsystem must be below 256.
  b[88 + 68] = char(subsystem);
  // 16 entries of 8 bytes after the 112 bytes before them make up the 240 given above.
  b[88 + 108] = 16;                       // data-directory entries
  b += body;
  if (!cert.empty()) {
    // The fifth directory entry, 4 * 8 = 32 bytes in, locates the certificates by file offset and
    // length, lowest byte first. With an empty body the offset is 328, or 0x148, written as 48 01
    // 00 00. Without cert both fields stay zero.
    const uint32_t off = uint32_t(b.size()), len = uint32_t(cert.size());
    for (int i = 0; i < 4; ++i) {
      b[88 + 112 + 32 + i] = char((off >> (8 * i)) & 0xff);
      b[88 + 112 + 36 + i] = char((len >> (8 * i)) & 0xff);
    }
    b += cert;
  }
  return b;
}

}  // namespace orvane::install
