// install and uninstall on this system: whatever the flags, they refuse
// before they touch the disk; a dry run lists its steps and writes nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "cmd/orvane-ups/commands.h"

namespace orvane::cmd {
namespace {

namespace fs = std::filesystem;

// Sets a variable for the life of the object, then puts the old value back.
class Env {
 public:
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every entry below root, folders included.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(it->path().string());
  return out;
}

// The names in the parent of the system-wide settings place (/var/lib for
// root) that a path joined with backslashes would create there.
std::set<std::string> Strays() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/var", ec))
    if (e.path().filename().string().starts_with("lib\\")) out.insert(e.path().string());
  return out;
}

TEST(SetupHere, RefusesBeforeTouchingTheDisk) {
  const fs::path root = fs::temp_directory_path() / ("orvane-setup-here-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::create_directories(root / "data");
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "cwd");
  const fs::path cwd = fs::current_path();
  fs::current_path(root / "cwd");
  const std::set<std::string> before = Tree(root);
  const std::set<std::string> strays = Strays();

  struct Case {
    const char* command;
    Args args;
    int code;
    std::string out, err;
  };
  const std::string refused = "error: the installer is for Windows: not supported on this system\n";
  const std::string dry = "dry run: nothing was changed\n";
  const std::vector<Case> cases = {
      {"install", {}, 1, "", refused},
      {"install", {"--quiet"}, 3, "", refused},
      {"install", {"--quiet", "--update"}, 3, "", refused},
      {"install", {"/S", "--update", "--allow-downgrade"}, 3, "", refused},
      {"install", {"--update"}, 1, "", refused},
      {"uninstall", {}, 1, "", refused},
      {"uninstall", {"--purge"}, 1, "", refused},
      {"uninstall", {"/quiet", "--purge"}, 3, "", refused},
      {"install", {"--dry-run"}, 0, dry, ""},
      {"install", {"--dry-run", "--quiet", "--update"}, 0, dry, ""},
      {"uninstall", {"--dry-run", "--purge"}, 0, dry, ""},
  };
  {
    Env home("HOME", (root / "home").string());
    Env xdg("XDG_DATA_HOME", (root / "data").string());
    Env tmp("TMPDIR", (root / "tmp").string());
    for (const auto& c : cases) {
      std::string line = c.command;
      for (const auto& a : c.args) line += " " + a;
      SCOPED_TRACE(line);
      std::ostringstream out, err;
      int code = std::string(c.command) == "install" ? cmdInstall(c.args, out, err) : cmdUninstall(c.args, out, err);
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(err.str(), c.err);
      if (c.out.empty()) {
        EXPECT_EQ(out.str(), "");
      } else {
        EXPECT_TRUE(out.str().starts_with("1/")) << out.str();
        EXPECT_TRUE(out.str().ends_with(c.out)) << out.str();
      }
      EXPECT_EQ(Tree(root), before) << "nothing written under the home, data, temporary or working folder";
      EXPECT_EQ(Strays(), strays) << "nothing written beside /var/lib";
    }
  }
  // A failure above must not leave its writing behind.
  for (const auto& s : Strays())
    if (!strays.contains(s)) fs::remove_all(s);
  fs::current_path(cwd);
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvane::cmd
