/*
 * Implements Tree twice: over the byte arrays compiled into the program and over a folder on disk.
 * Both check a name with ValidName first and wrap the cause of a failure with the operation and
 * the name, so callers can still test for base::ErrNotExist, ErrInvalidName or ErrIsDir. The
 * built-in tree indexes its table once; the folder tree keeps nothing but its root path and
 * resolves links anew on each call. ReadFile works on either through Open and the File it returns.
 */
#include "internal/base/u8path.h"
#include "internal/webfile/tree.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/names.h"
#include "internal/webfile/builtin.h"

namespace orvane::webfile {

const base::Error ErrInvalidName = base::Error::New("invalid argument");
const base::Error ErrIsDir = base::Error::New("is a directory");

namespace fs = std::filesystem;

namespace {

base::Error OpError(std::string_view op, std::string_view name, const base::Error& cause) {
  return base::Errorf("%s %s: %w", op, name, cause);
}

// ---- The built-in tree.

class MemoryFile final : public File {
 public:
  MemoryFile(const unsigned char* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  int64_t Size() const override { return static_cast<int64_t>(size_); }
  // Both ends are clamped: with 10 bytes, offset 8 and n 5 give the last 2, and offset 12 gives an
  // empty string.
  base::Result<std::string> ReadAt(int64_t off, int64_t n) override {
    if (off < 0 || n < 0) return base::Fail(base::Error::New("read: negative offset"));
    size_t start = std::min(size_, static_cast<size_t>(off));
    size_t len = std::min(size_ - start, static_cast<size_t>(n));
    return std::string(data_ + start, len);
  }

 private:
  const char* data_;
  size_t size_;
};

class BuiltInTree final : public Tree {
 public:
  BuiltInTree() {
    // Bounded by kCount, since the table holds one row of null pointers when there are no files.
    for (size_t i = 0; i < builtin::kCount; ++i) {
      std::string_view name = builtin::kFiles[i].name;
      files_.emplace(name, &builtin::kFiles[i]);
      // "a/b/c.js" adds the folders "a" and "a/b"; the table itself lists just files.
      for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
        dirs_.emplace(name.substr(0, slash));
      }
    }
    dirs_.emplace(".");
  }

  base::Result<FileInfo> Stat(std::string_view name) const override {
    if (!ValidName(name)) return base::Fail(OpError("stat", name, ErrInvalidName));
    if (auto it = files_.find(name); it != files_.end()) {
      // The zero time never changes, so a Files cache entry for a built-in file stays valid.
      return FileInfo{static_cast<int64_t>(it->second->size), {}, false};
    }
    if (dirs_.contains(name)) return FileInfo{0, {}, true};
    return base::Fail(OpError("stat", name, base::ErrNotExist));
  }

  base::Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    if (!ValidName(name)) return base::Fail(OpError("open", name, ErrInvalidName));
    if (auto it = files_.find(name); it != files_.end()) {
      return std::make_unique<MemoryFile>(it->second->data, it->second->size);
    }
    if (dirs_.contains(name)) return base::Fail(OpError("open", name, ErrIsDir));
    return base::Fail(OpError("open", name, base::ErrNotExist));
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : files_) out.emplace_back(name);
    return out;
  }

 private:
  std::map<std::string_view, const builtin::Entry*, std::less<>> files_;
  std::set<std::string_view, std::less<>> dirs_;
};

const BuiltInTree& TheBuiltIn() {
  static const BuiltInTree tree;
  return tree;
}

// ---- A folder on disk.

base::Error FromCode(const std::error_code& ec) {
  // A name that goes through a file, such as "index.html/x", is as missing as one that does not
  // exist.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return base::ErrNotExist;
  return base::Error::New(base::LowerFirst(ec.message()));
}

base::Time ModTime(const fs::file_time_type& t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  return base::Time::FromSys(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
}

// Size is fixed at opening, so bytes added later are not read. Reads share one stream position, so
// two threads must not use the same object at once.
class DiskFile final : public File {
 public:
  DiskFile(std::ifstream in, int64_t size) : in_(std::move(in)), size_(size) {}
  int64_t Size() const override { return size_; }
  base::Result<std::string> ReadAt(int64_t off, int64_t n) override {
    if (off < 0 || n < 0) return base::Fail(base::Error::New("read: negative offset"));
    if (off >= size_ || n == 0) return std::string();
    int64_t want = std::min(n, size_ - off);
    // A read that met the end leaves the fail bit set, and seekg would then do nothing.
    in_.clear();
    in_.seekg(off);
    std::string out(static_cast<size_t>(want), '\0');
    in_.read(out.data(), want);
    // A short read sets both the end and fail bits and is accepted, so a file cut after opening
    // yields the bytes that remain.
    if (in_.bad() || (in_.fail() && !in_.eof())) return base::Fail(base::Error::New("read: input/output error"));
    out.resize(static_cast<size_t>(in_.gcount()));
    return out;
  }

 private:
  std::ifstream in_;
  int64_t size_;
};

class FolderTree final : public Tree {
 public:
  explicit FolderTree(std::string root) : root_(std::move(root)) {}

  base::Result<FileInfo> Stat(std::string_view name) const override {
    if (!ValidName(name)) return base::Fail(OpError("stat", name, ErrInvalidName));
    auto real = Resolve(name);
    if (!real) return base::Fail(OpError("stat", name, real.error()));
    const fs::path& p = *real;
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec) return base::Fail(OpError("stat", name, FromCode(ec)));
    FileInfo info;
    info.Dir = fs::is_directory(st);
    auto mod = fs::last_write_time(p, ec);
    if (ec) return base::Fail(OpError("stat", name, FromCode(ec)));
    info.Mod = ModTime(mod);
    if (!info.Dir) {
      auto size = fs::file_size(p, ec);
      if (ec) return base::Fail(OpError("stat", name, FromCode(ec)));
      info.Size = static_cast<int64_t>(size);
    }
    return info;
  }

  base::Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    if (!ValidName(name)) return base::Fail(OpError("open", name, ErrInvalidName));
    auto real = Resolve(name);
    if (!real) return base::Fail(OpError("open", name, real.error()));
    const fs::path& p = *real;
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec) return base::Fail(OpError("open", name, FromCode(ec)));
    if (fs::is_directory(st)) return base::Fail(OpError("open", name, ErrIsDir));
    std::ifstream in(p, std::ios::binary);
    if (!in) return base::Fail(OpError("open", name, base::Error::New("permission denied")));
    auto size = fs::file_size(p, ec);
    if (ec) return base::Fail(OpError("open", name, FromCode(ec)));
    return std::make_unique<DiskFile>(std::move(in), static_cast<int64_t>(size));
  }

 private:
  // The name's real path, links followed: a name that ends up outside the
  // folder (a link pointing out of it) is missing, so a file the folder only
  // points at is never served.
  base::Result<fs::path> Resolve(std::string_view name) const {
    std::error_code ec;
    // The root is made canonical too, or a root that is itself reached through a link would not
    // match the real path. canonical fails for a path that does not exist, so a dangling link ends
    // below as missing.
    fs::path root = fs::canonical(base::U8Path(root_), ec);
    if (ec) return base::Fail(FromCode(ec));
    fs::path real = fs::canonical(Path(name), ec);
    if (ec) return base::Fail(FromCode(ec));
    // Compares whole path elements: with root "/w/web", the path "/w/webextra/x.txt" differs at
    // "webextra" and is refused, though its text begins the same. The root must be used up
    // entirely; what follows it is free.
    auto [in_root, in_real] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (in_root != root.end()) return base::Fail(base::ErrNotExist);
    return real;
  }
  fs::path Path(std::string_view name) const {
    if (name == ".") return base::U8Path(root_);
    return base::U8Path(root_) / base::U8Path(std::string(name));
  }
  std::string root_;
};

}  // namespace

// Reads until the size seen at opening is reached, or stops at an empty part, so a file that
// shrank gives a shorter string instead of an endless loop. Open's errors already name the file
// and pass unchanged.
base::Result<std::string> Tree::ReadFile(std::string_view name) const {
  auto f = Open(name);
  if (!f) return base::Fail(f.error());
  std::string out;
  const int64_t size = (*f)->Size();
  while (static_cast<int64_t>(out.size()) < size) {
    auto part = (*f)->ReadAt(static_cast<int64_t>(out.size()), size - static_cast<int64_t>(out.size()));
    if (!part) return base::Fail(OpError("read", name, part.error()));
    if (part->empty()) break;
    out += *part;
  }
  return out;
}

// Walks the elements one at a time. A trailing slash leaves an empty last element, so "a/" is
// refused, as "/a" is by its empty first one.
bool ValidName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view elem =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (elem.find('\\') != std::string_view::npos || elem.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The aliasing constructor with an empty owner gives a pointer that counts and deletes nothing,
// which suits an object with static lifetime.
std::shared_ptr<const Tree> BuiltIn() {
  return std::shared_ptr<const Tree>(std::shared_ptr<const Tree>(), &TheBuiltIn());
}

std::vector<std::string> BuiltInNames() { return TheBuiltIn().Names(); }

// The path is not checked here; if it does not exist, each lookup of a valid name reports the name
// as missing.
std::shared_ptr<const Tree> Folder(std::string path) { return std::make_shared<FolderTree>(std::move(path)); }

}  // namespace orvane::webfile
