// Releasing the start's pages: the resident set shrinks and no byte of any
// loaded object changes, the relocated tables above all.
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/orvane-ups/platform.h"

namespace orvane::cmd {
namespace {

struct Segment {
  std::string object;
  uintptr_t begin = 0;
  size_t size = 0;
  bool relocated = false;
};

// What no code writes once the program runs: the segments loaded read-only
// and the tables made read-only after relocation. (Writable data is left
// out, as the test's own reading changes some of it.)
std::vector<Segment> fixedSegments() {
  std::vector<Segment> out;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* segs = static_cast<std::vector<Segment>*>(data);
        for (int i = 0; i < info->dlpi_phnum; i++) {
          const ElfW(Phdr)& p = info->dlpi_phdr[i];
          if (p.p_type == PT_GNU_RELRO || (p.p_type == PT_LOAD && (p.p_flags & PF_W) == 0)) {
            segs->push_back({info->dlpi_name, info->dlpi_addr + p.p_vaddr, p.p_memsz, p.p_type == PT_GNU_RELRO});
          }
        }
        return 0;
      },
      &out);
  return out;
}

// FNV-1a over the segment's bytes, redzones between globals included.
[[gnu::no_sanitize_address]] uint64_t digest(const Segment& s) {
  uint64_t h = 14695981039346656037ull;
  const auto* p = reinterpret_cast<const unsigned char*>(s.begin);
  for (size_t i = 0; i < s.size; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

int64_t statusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string name;
  int64_t value = -1;
  while (in >> name) {
    if (name == key + ":") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return -1;
}

struct Shape {
  virtual ~Shape() = default;
  virtual std::string Name() const = 0;
};
struct Square final : Shape {
  std::string Name() const override { return "square"; }
};

TEST(ReleaseStartPages, DropsFilePagesAndChangesNoByte) {
  const std::vector<Segment> segs = fixedSegments();
  ASSERT_FALSE(segs.empty());
  std::map<std::pair<std::string, uintptr_t>, uint64_t> before;
  for (const Segment& s : segs) before[{s.object, s.begin}] = digest(s);  // every page resident now
  const int64_t fileBefore = statusKiB("RssFile");
  ASSERT_GT(fileBefore, 0);

  releaseStartPages();
  const int64_t fileAfter = statusKiB("RssFile");
  EXPECT_LT(fileAfter, fileBefore) << "no file page left the resident set";

  // Read-only code and data, and the relocated tables (vtables, the
  // pointers of every library, written at load time), read as before.
  int relocated = 0;
  for (const Segment& s : segs) {
    relocated += s.relocated ? 1 : 0;
    EXPECT_EQ(digest(s), (before[{s.object, s.begin}])) << s.object << " at " << std::hex << s.begin;
  }
  EXPECT_GT(relocated, 0);
  std::unique_ptr<Shape> shape = std::make_unique<Square>();
  EXPECT_EQ(shape->Name(), "square");

  // A second release, with everything touched again, is as harmless.
  releaseStartPages();
  for (const Segment& s : segs) EXPECT_EQ(digest(s), (before[{s.object, s.begin}])) << s.object;
}

}  // namespace
}  // namespace orvane::cmd
