// A settings file that exists but cannot be used is never lost: it is kept
// aside before anything replaces it.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "internal/base/handle_windows.h"
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/u8path.h"
#include "internal/base/utf16.h"
#include "internal/config/config.h"
#include "internal/config/disk.h"
#include "tests/peers/os.h"

namespace orvane::config {
namespace {

namespace fs = std::filesystem;

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base::PathText(peers::os::FreshFolder("config-aside"));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base::U8Path(dir_), ec);
  }
  // The names the settings code makes: the platform's separator.
  std::string Path(const std::string& name) const { return base::JoinPath(dir_, name); }
  void Put(const std::string& name, const std::string& data) const {
    std::ofstream(base::U8Path(Path(name)), std::ios::binary | std::ios::trunc) << data;
  }
  std::string Get(const std::string& name) const {
    auto data = base::ReadFile(Path(name));
    return data ? *data : "<missing>";
  }
  bool Has(const std::string& name) const { return fs::exists(fs::symlink_status(base::U8Path(Path(name)))); }
  // What the folder holds besides config.json.
  std::vector<std::string> Copies() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base::U8Path(dir_))) {
      std::string n = base::PathText(e.path().filename());
      if (n != "config.json") out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
};

// The real disk, with faults a test switches on.
class FaultyDisk : public Disk {
 public:
  int read_faults = 0;        // the next reads of config.json fail with a read error
  bool stuck = false;         // nothing new can be made in the folder
  bool no_copies = false;     // new files cannot be made (renames still work)
  bool write_fails = false;   // rewriting config.json fails

  base::Result<std::string> Read(const std::string& path) override {
    if (base::U8Path(path).filename() == "config.json" && read_faults > 0) {
      --read_faults;
      return base::Fail(base::Error::New("read " + path + ": input/output error"));
    }
    return real().Read(path);
  }
  bool Exists(const std::string& path) override { return real().Exists(path); }
  bool SameFile(const std::string& a, const std::string& b) override { return real().SameFile(a, b); }
  base::Error CreateNew(const std::string& path, std::string_view data) override {
    if (stuck || no_copies) return base::Error::New("open: no space left on device");
    return real().CreateNew(path, data);
  }
  base::Error Move(const std::string& from, const std::string& to) override {
    if (stuck) return base::Error::New("rename: no space left on device");
    return real().Move(from, to);
  }
  base::Error MakeDirs(const std::string& dir) override { return real().MakeDirs(dir); }
  base::Error WriteAtomic(const std::string& path, std::string_view data) override {
    if (write_fails) return base::Error::New("open " + path + ".tmp: no space left on device");
    return real().WriteAtomic(path, data);
  }

 private:
  static Disk& real() { return SystemDisk(); }
};

// How many names the file has (hard links); 0 when it cannot be told.
unsigned Names(const std::string& path) {
#ifdef _WIN32
  auto w = base::WidePath(path);
  if (!w) return 0;
  const base::Handle h(::CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(h.Get(), &info) != 0 ? info.nNumberOfLinks : 0;
#else
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_nlink) : 0;
#endif
}

Config Changed() {
  Config c = Default();
  c.Port = 9100;
  return c;
}

constexpr char kBroken[] = "{\"port\": 9000, \"protect\": {\"graceSeconds\": 30,";
constexpr char kGood[] = "{\"port\": 9000, \"protect\": {\"graceSeconds\": 30}}\n";

TEST_F(Folder, LoadKeepsAnUnparsableFileAside) {
  Put("config.json", kBroken);
  auto [c, err] = Load(dir_);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(c, Default());
  EXPECT_EQ(Get("config.json"), kBroken);  // reading changes nothing
  EXPECT_EQ(Get("config.json.bad"), kBroken);
  // Loading again (the tray, a console tool) makes no second copy.
  auto [c2, err2] = Load(dir_);
  ASSERT_FALSE(err2.ok());
  EXPECT_EQ(Copies(), std::vector<std::string>{"config.json.bad"});
}

// Start-up tells the owner which file holds the settings it could not use.
TEST_F(Folder, LoadNamesTheFileThatHoldsUnusableSettings) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int read_faults;
    bool stuck;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no file", [] {}, 0, false, ""},
      {"a good file", [this] { Put("config.json", kGood); }, 0, false, ""},
      {"broken", [this] { Put("config.json", kBroken); }, 0, false, "config.json.bad"},
      {"broken again, already kept", [this] {
         Put("config.json", kBroken);
         Put("config.json.bad", kBroken);
       }, 0, false, "config.json.bad"},
      {"broken, an older copy kept", [this] {
         Put("config.json", kBroken);
         Put("config.json.bad", "older copy");
       }, 0, false, "config.json.bad.1"},
      {"unreadable for a moment", [this] { Put("config.json", kGood); }, 1, false, "config.json.bad"},
      {"unreadable and nothing can be made", [this] { Put("config.json", kGood); }, 1, true, "config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(base::U8Path(dir_), ec);
    fs::create_directories(base::U8Path(dir_));
    c.setup();
    FaultyDisk disk;
    disk.read_faults = c.read_faults;
    disk.stuck = c.stuck;
    std::string kept = "left over";
    auto [cfg, err] = Load(dir_, disk, &kept);
    EXPECT_EQ(kept, c.want);
    EXPECT_EQ(err.ok(), c.want.empty()) << err.Text();
    if (!c.want.empty()) {
      EXPECT_EQ(cfg, Default());
      EXPECT_TRUE(Has(c.want));
    }
  }
}

TEST_F(Folder, SaveKeepsAnUnparsableFileItDidNotLoad) {
  // Broken after the settings were read, for example by a hand edit.
  ASSERT_TRUE(Save(dir_, Default()).ok());
  Put("config.json", kBroken);
  ASSERT_TRUE(Save(dir_, Changed()).ok());
  EXPECT_EQ(Get("config.json.bad"), kBroken);
  auto [c, err] = Load(dir_);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(c.Port, 9100);
  // A valid file is simply replaced.
  ASSERT_TRUE(Save(dir_, Default()).ok());
  EXPECT_EQ(Copies(), std::vector<std::string>{"config.json.bad"});
}

TEST_F(Folder, OlderCopiesAreNeverOverwritten) {
  Put("config.json.bad", "older copy");
  Put("config.json.bad.1", "oldest but one");
  Put("config.json", kBroken);
  ASSERT_TRUE(Save(dir_, Changed()).ok());
  EXPECT_EQ(Get("config.json.bad"), "older copy");
  EXPECT_EQ(Get("config.json.bad.1"), "oldest but one");
  EXPECT_EQ(Get("config.json.bad.2"), kBroken);
  // The same broken bytes again are known already.
  Put("config.json", kBroken);
  ASSERT_TRUE(Save(dir_, Changed()).ok());
  EXPECT_EQ(Copies(), (std::vector<std::string>{"config.json.bad", "config.json.bad.1", "config.json.bad.2"}));
}

TEST_F(Folder, PassingReadErrorLosesNothing) {
  // A good file that cannot be read at start-up: the agent runs on the
  // defaults, and the owner's next change must not wipe the old settings.
  Put("config.json", kGood);
  FaultyDisk disk;
  disk.read_faults = 1;
  std::string kept;  // the agent asks, as its start does
  auto [c, err] = Load(dir_, disk, &kept);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "config: read " + Path("config.json") + ": input/output error");
  EXPECT_EQ(c, Default());
  EXPECT_EQ(kept, "config.json.bad");
  ASSERT_TRUE(Save(dir_, Changed(), disk).ok());  // the file reads again by now
  EXPECT_EQ(Get("config.json.bad"), kGood);
  auto [now, err2] = Load(dir_);
  ASSERT_TRUE(err2.ok());
  EXPECT_EQ(now.Port, 9100);
}

TEST_F(Folder, UnreadableAtSaveIsMovedAside) {
  // The file cannot be read: it is moved out of the way rather than written
  // over.
  Put("config.json", kGood);
  FaultyDisk disk;
  disk.read_faults = 2;
  auto [c, err] = Load(dir_, disk);
  ASSERT_FALSE(err.ok());
  EXPECT_FALSE(Has("config.json.bad"));  // a reader other than the agent never moves the file
  ASSERT_TRUE(Save(dir_, Changed(), disk).ok());
  EXPECT_EQ(Get("config.json.bad"), kGood);
  EXPECT_EQ(Copies(), std::vector<std::string>{"config.json.bad"});
}

TEST_F(Folder, NoCopyMeansNoSave) {
  Put("config.json", kBroken);
  FaultyDisk disk;
  disk.stuck = true;
  base::Error err = Save(dir_, Changed(), disk);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Text().find("cannot be kept aside"), std::string::npos) << err.Text();
  EXPECT_EQ(Get("config.json"), kBroken);
}

TEST_F(Folder, AllNamesTaken) {
  Put("config.json.bad", "copy 0");
  for (int i = 1; i < 100; ++i) Put("config.json.bad." + std::to_string(i), "copy " + std::to_string(i));
  Put("config.json", kBroken);
  base::Error err = Save(dir_, Changed());
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Text().find("remove old ones"), std::string::npos) << err.Text();
  EXPECT_EQ(Get("config.json"), kBroken);
  EXPECT_FALSE(Has("config.json.bad.100"));
}

TEST_F(Folder, AFolderInPlaceOfTheFile) {
  ASSERT_TRUE(fs::create_directory(base::U8Path(Path("config.json"))));
  Put("config.json/inside", "kept");
  auto [c, err] = Load(dir_);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.Text().starts_with("config: ")) << err.Text();
  EXPECT_EQ(c, Default());
  ASSERT_TRUE(Save(dir_, Changed()).ok());
  EXPECT_EQ(Get("config.json.bad/inside"), "kept");
  auto [now, err2] = Load(dir_);
  ASSERT_TRUE(err2.ok());
  EXPECT_EQ(now.Port, 9100);
}

// The service believes the settings folder only while no file in it has a
// second name (a hard link could make it a file elsewhere too): whatever
// happens to a file that cannot be used, it keeps one name, and its bytes
// stay in the folder.
TEST_F(Folder, AFileKeptAsideNeverGetsASecondName) {
  struct Case {
    const char* name;
    const char* bytes;  // what config.json holds
    bool agent;         // Load as the agent's start calls it
    bool save;          // then a Save
    std::function<void(FaultyDisk&)> faults;
    std::string want_kept;  // Load's kept name, when the agent asks
  };
  const std::vector<Case> cases = {
      {"the agent cannot read it", kGood, true, false, [](FaultyDisk& d) { d.read_faults = 1; }, "config.json.bad"},
      {"the agent cannot read it, then saves", kGood, true, true, [](FaultyDisk& d) { d.read_faults = 1; },
       "config.json.bad"},
      {"another reader cannot read it", kGood, false, false, [](FaultyDisk& d) { d.read_faults = 1; }, ""},
      {"broken, and no copy can be made", kBroken, true, false, [](FaultyDisk& d) { d.no_copies = true; },
       "config.json"},
      {"unreadable at a save", kGood, false, true, [](FaultyDisk& d) { d.read_faults = 2; }, ""},
      {"unreadable at a save that then fails", kGood, false, true,
       [](FaultyDisk& d) {
         d.read_faults = 2;
         d.write_fails = true;
       },
       ""},
      {"broken at a save, and no copy can be made", kBroken, false, true, [](FaultyDisk& d) { d.no_copies = true; },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(base::U8Path(dir_), ec);
    fs::create_directories(base::U8Path(dir_));
    Put("config.json", c.bytes);
    FaultyDisk disk;
    c.faults(disk);
    std::string kept;
    auto loaded = Load(dir_, disk, c.agent ? &kept : nullptr);
    EXPECT_FALSE(loaded.second.ok());
    if (c.agent) {
      EXPECT_EQ(kept, c.want_kept);
    }
    if (c.save) (void)Save(dir_, Changed(), disk);
    bool held = false;
    for (const auto& e : fs::directory_iterator(base::U8Path(dir_))) {
      const std::string p = base::PathText(e.path());
      EXPECT_EQ(Names(p), 1u) << p;
      if (Get(base::PathText(e.path().filename())) == c.bytes) held = true;
    }
    EXPECT_TRUE(held) << "the file's bytes are still in the folder";
  }
}

TEST_F(Folder, KeptCopyIsASnapshot) {
  // The copy holds the bytes that failed, whatever happens to the file later.
  Put("config.json", kBroken);
  auto [c, err] = Load(dir_);
  ASSERT_FALSE(err.ok());
  Put("config.json", "{}");  // fixed in place by hand
  EXPECT_EQ(Get("config.json.bad"), kBroken);
#ifndef _WIN32
  // Mode bits are POSIX's; on Windows the folder's access list decides.
  struct stat st {};
  ASSERT_EQ(::stat(Path("config.json.bad").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);  // it may hold anything the settings held
#endif
}

}  // namespace
}  // namespace orvane::config
