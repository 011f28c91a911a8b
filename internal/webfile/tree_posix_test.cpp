/*
 * Checks that a folder tree follows links which stay inside the folder and treats those that leave
 * it as missing. LinkedFolder builds a temporary directory tree and removes it when destroyed; the
 * test then asks the same names of Stat, ReadFile and Files::Route, so the tree and the HTTP
 * answers are held to the same result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/file.h"
#include "internal/webfile/webfile.h"

namespace orvane::webfile {
namespace {

namespace fs = std::filesystem;

// A folder with a secret beside it and links that stay in or point out.
struct LinkedFolder {
  // Must stay declared before web, whose initialiser uses it.
  fs::path top = fs::path(::testing::TempDir()) /
                 ("webfile-links-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::path web = top / "web";
  LinkedFolder() {
    // Clears what an interrupted run with the same seed may have left, as create_symlink fails on
    // an existing name.
    fs::remove_all(top);
    fs::create_directories(web / "i18n");
    fs::create_directories(top / "webextra");
    Write(top / "secret.txt", "root:x:0:0");
    Write(top / "webextra" / "x.txt", "outside");
    Write(web / "index.html", "<p>hi</p>");
    Write(web / "i18n" / "vi.json", "{}");
    fs::create_symlink(top / "secret.txt", web / "out.txt");
    // A relative target is resolved from the folder holding the link, so this reaches the same
    // file as the absolute one above.
    fs::create_symlink("../secret.txt", web / "relative.txt");
    // Makes "up/web/index.html" leave the folder and come back, which is allowed because the final
    // real path counts.
    fs::create_symlink(top, web / "up");
    fs::create_symlink("../webextra", web / "sibling");  // its path begins like the folder's
    fs::create_symlink("index.html", web / "same.html");
    fs::create_symlink("i18n", web / "lang");
    fs::create_symlink(top / "missing", web / "dangling.txt");
  }
  ~LinkedFolder() { fs::remove_all(top); }
  static void Write(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  }
};

TEST(Tree, LinksOutOfTheFolderAreMissing) {
  LinkedFolder dir;
  auto tree = Folder(dir.web.string());
  struct Case {
    const char* name;
    const char* content;  // nullptr: missing
  } cases[] = {
      {"index.html", "<p>hi</p>"},  {"same.html", "<p>hi</p>"}, {"lang/vi.json", "{}"},
      {"out.txt", nullptr},         {"relative.txt", nullptr},  {"up/secret.txt", nullptr},
      {"sibling/x.txt", nullptr},   {"dangling.txt", nullptr},  {"up/web/index.html", "<p>hi</p>"},
  };
  Files files(tree);
  for (const auto& c : cases) {
    auto info = tree->Stat(c.name);
    auto read = tree->ReadFile(c.name);
    Response w;
    // The extensions are all in ContentTypes, so a 404 here comes from the tree and not from the
    // type check.
    files.Route(w, Request{}, std::string("/") + c.name);
    if (c.content) {
      EXPECT_TRUE(info.has_value()) << c.name;
      // Fatal, because the next line dereferences read.
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().Text();
      EXPECT_EQ(*read, c.content);
      EXPECT_EQ(w.Status, 200) << c.name;
      continue;
    }
    ASSERT_FALSE(info.has_value()) << c.name;
    EXPECT_TRUE(base::Is(info.error(), base::ErrNotExist)) << c.name << ": " << info.error().Text();
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_TRUE(base::Is(read.error(), base::ErrNotExist)) << c.name << ": " << read.error().Text();
    EXPECT_EQ(w.Status, 404) << c.name;
    EXPECT_EQ(w.Body.find("root:x"), std::string::npos) << c.name;
    EXPECT_EQ(w.Body.find("outside"), std::string::npos) << c.name;
  }
  // The folder itself may be reached through a link.
  fs::create_symlink(dir.web, dir.top / "weblink");
  auto linked = Folder((dir.top / "weblink").string());
  EXPECT_EQ(*linked->ReadFile("index.html"), "<p>hi</p>");
  EXPECT_FALSE(linked->ReadFile("out.txt").has_value());
}

}  // namespace
}  // namespace orvane::webfile
