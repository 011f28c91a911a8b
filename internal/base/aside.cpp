/*
 * Tries up to a hundred names in turn and keeps the file under the first that works. The loop
 * leaves the file operations to the place it is given; the short form supplies one that renames.
 */
#include "internal/base/aside.h"

#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/u8path.h"

namespace orvane::base {

namespace {

class movedAside final : public AsidePlace {
 public:
  explicit movedAside(const std::string& path) : path_(path) {}
  bool Taken(const std::string& name) override {
    std::error_code ec;
    // The link itself is looked at, so a dangling one counts as taken, and so does a name that
    // cannot be examined.
    return std::filesystem::symlink_status(U8Path(name), ec).type() != std::filesystem::file_type::not_found;
  }
  bool Keeps(const std::string&) override { return false; }
  Error Keep(const std::string& name) override {
    std::error_code ec;
    std::filesystem::rename(U8Path(path_), U8Path(name), ec);
    return ec ? Error::New(ec.message()) : Error{};
  }

 private:
  const std::string& path_;
};

}  // namespace

Result<std::string> KeepAside(const std::string& path, AsidePlace& place) {
  constexpr int kNames = 100;
  for (int i = 0; i < kNames; ++i) {
    // For a.json this gives a.json.bad, then a.json.bad.1, up to a.json.bad.99.
    const std::string name = path + ".bad" + (i == 0 ? "" : "." + std::to_string(i));
    if (place.Taken(name)) {
      if (place.Keeps(name)) return name;
      continue;
    }
    const Error err = place.Keep(name);
    if (!err) return name;
    // The name was free a moment ago, so someone else took it; the next is tried.
    if (place.Taken(name)) continue;
    return Fail(Errorf("%s cannot be used and cannot be kept aside as %s: %w", path, name, err));
  }
  return Fail(Errorf("%s cannot be used and %d copies are kept aside already; remove old ones", path, kNames));
}

Result<std::string> KeepAside(const std::string& path) {
  movedAside place(path);
  return KeepAside(path, place);
}

}  // namespace orvane::base
