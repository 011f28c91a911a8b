// The purge of a folder that other accounts may write in, on this system's
// own file system: whatever a writer puts in place of an entry after its
// folder was listed (a link to somewhere else), nothing outside the tree
// goes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/tempdir_test.h"
#include "internal/install/platform.h"

namespace orvane::install {
namespace {

namespace fs = std::filesystem;

void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Everything under dir, as paths relative to it, in order.
std::vector<std::string> Under(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DeleteTreeByHandle, NothingOutsideTheTreeGoesWhateverIsSwappedIn) {
  struct Case {
    const char* name;
    // What the writer does, once, when the walk has listed the entry named
    // (relative to the tree) and is about to open it; nothing for none.
    std::string when;
    std::function<void(const fs::path& tree, const fs::path& outside)> swap;
  };
  const std::vector<Case> cases = {
      {"nothing swapped", "", nullptr},
      {"a folder swapped for a link to another folder", "sub",
       [](const fs::path& tree, const fs::path& outside) {
         fs::rename(tree / "sub", outside / "moved-sub");
         fs::create_directory_symlink(outside, tree / "sub");
       }},
      {"a folder deep inside swapped for a link", "sub/deep",
       [](const fs::path& tree, const fs::path& outside) {
         fs::rename(tree / "sub" / "deep", outside / "moved-deep");
         fs::create_directory_symlink(outside / "inner", tree / "sub" / "deep");
       }},
      {"a file swapped for a link to another file", "a.txt",
       [](const fs::path& tree, const fs::path& outside) {
         fs::remove(tree / "a.txt");
         fs::create_symlink(outside / "precious.txt", tree / "a.txt");
       }},
      {"a file swapped for a link to another folder", "a.txt",
       [](const fs::path& tree, const fs::path& outside) {
         fs::remove(tree / "a.txt");
         fs::create_directory_symlink(outside, tree / "a.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::testing::TempDir top("orvane-purge");
    const fs::path tree = fs::path(top.str()) / "DuraraRAV.untrusted-20260304-050607";
    const fs::path outside = fs::path(top.str()) / "elsewhere";
    fs::create_directories(tree / "sub" / "deep");
    fs::create_directories(tree / "closed");
    fs::create_directories(outside / "inner");
    Put(tree / "a.txt", "a");
    Put(tree / "sub" / "b.txt", "b");
    Put(tree / "sub" / "deep" / "c.txt", "c");
    Put(tree / "closed" / "d.txt", "d");
    ::chmod((tree / "closed").c_str(), 0500);  // its owner may not write in it
    fs::create_directory_symlink(outside, tree / "link");  // one there from the start
    Put(outside / "precious.txt", "p");
    Put(outside / "inner" / "keep.txt", "k");
    const std::vector<std::string> before = Under(outside);

    std::vector<std::string> seen;
    bool swapped = false;
    base::Error err = DeleteTreeByHandle(tree.string(), [&](const std::string& path) {
      seen.push_back(fs::relative(path, tree).string());
      if (c.swap && !swapped && seen.back() == c.when) {
        swapped = true;
        c.swap(tree, outside);
      }
    });
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(!c.swap || swapped) << "the walk never listed " << c.when;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree))) << "the tree is gone";
    // What a writer moved out of the tree before it was opened is outside
    // now: it stays, as everything there does.
    std::vector<std::string> after = Under(outside);
    std::erase_if(after, [](const std::string& p) { return p.starts_with("moved-"); });
    EXPECT_EQ(after, before);
  }
}

TEST(DeleteTreeByHandle, ALinkOrAFileInPlaceOfTheTreeGoesItself) {
  base::testing::TempDir top("orvane-purge");
  const fs::path outside = fs::path(top.str()) / "elsewhere";
  fs::create_directories(outside);
  Put(outside / "precious.txt", "p");
  const fs::path link = fs::path(top.str()) / "DuraraRAV.untrusted-20260304-050607";
  fs::create_directory_symlink(outside, link);
  EXPECT_FALSE(DeleteTreeByHandle(link.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(Under(outside), std::vector<std::string>{"precious.txt"});

  Put(link, "a file");
  EXPECT_FALSE(DeleteTreeByHandle(link.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

  EXPECT_FALSE(DeleteTreeByHandle(link.string())) << "nothing there is nothing to do";
}

}  // namespace
}  // namespace orvane::install
