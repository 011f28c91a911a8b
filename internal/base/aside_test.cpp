/*
 * Checks KeepAside against a table of situations, with an in-memory AsidePlace in place of a disk.
 * A case loads the fake with its names, calls KeepAside once for c.json, and compares the name or
 * the error text that comes back. It then compares the names Keep was tried with, in order, which
 * shows the names passed over without a try and whether the search went on after a failure.
 */
#include "internal/base/aside.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace orvane::base {
namespace {

// Names in use, the one that keeps the file already, and the names whose
// keeping fails (or is raced: someone takes the name as it fails).
class fakePlace final : public AsidePlace {
 public:
  std::set<std::string> taken;
  std::string keeps;
  std::set<std::string> fails, raced;
  std::vector<std::string> kept;  // names Keep was called with

  bool Taken(const std::string& name) override { return taken.contains(name); }
  bool Keeps(const std::string& name) override { return name == keeps; }
  // The call is recorded before its outcome is decided, so failed tries are listed too. A raced
  // name and a failing one give the same error; they differ in what Taken answers afterwards, true
  // for the raced name and still false for the other.
  Error Keep(const std::string& name) override {
    kept.push_back(name);
    if (raced.contains(name)) taken.insert(name);
    if (fails.contains(name) || raced.contains(name)) return Error::New("no room");
    taken.insert(name);
    return {};
  }
};

std::string Name(int i) { return "c.json.bad" + (i == 0 ? std::string() : "." + std::to_string(i)); }

TEST(BaseAside, TheFirstFreeNameUnlessOneKeepsTheFileAlready) {
  struct Case {
    const char* what;
    std::set<std::string> taken;
    std::string keeps;
    std::set<std::string> fails, raced;
    std::string name;               // the name given, or
    std::string error;              // the error's text
    std::vector<std::string> kept;  // the names Keep was tried with
  };
  // Name(0) to Name(99), that is c.json.bad to c.json.bad.99: the 100 copies that the last case's
  // error counts.
  std::set<std::string> all;
  for (int i = 0; i < 100; ++i) all.insert(Name(i));
  const Case cases[] = {
      {"none taken", {}, "", {}, {}, Name(0), "", {Name(0)}},
      {"older copies stay", {Name(0), Name(1)}, "", {}, {}, Name(2), "", {Name(2)}},
      {"a gap is used", {Name(0), Name(2)}, "", {}, {}, Name(1), "", {Name(1)}},
      {"kept already", {Name(0), Name(1)}, Name(1), {}, {}, Name(1), "", {}},
      {"taken meanwhile", {}, "", {}, {Name(0), Name(1)}, Name(2), "", {Name(0), Name(1), Name(2)}},
      {"cannot be kept", {Name(0)}, "", {Name(1)}, {}, "",
       "c.json cannot be used and cannot be kept aside as c.json.bad.1: no room", {Name(1)}},
      {"every name taken", all, "", {}, {}, "",
       "c.json cannot be used and 100 copies are kept aside already; remove old ones", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakePlace place;
    place.taken = c.taken;
    place.keeps = c.keeps;
    place.fails = c.fails;
    place.raced = c.raced;
    auto got = KeepAside("c.json", place);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.name);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
    EXPECT_EQ(place.kept, c.kept);
  }
}

}  // namespace
}  // namespace orvane::base
