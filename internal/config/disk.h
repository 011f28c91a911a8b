// The file operations of the settings file, behind an interface so that
// tests can make them fail; and Load and Save over a chosen one.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/config/config.h"

namespace orvane::config {

class Disk {
 public:
  virtual ~Disk() = default;
  // The whole file, of kMaxFileBytes at most, read only when it is a regular
  // file and never through a link; a missing one gives an error that
  // Is(base::ErrNotExist), anything else one that base::Damaged says.
  virtual base::Result<std::string> Read(const std::string& path) = 0;
  // Whether anything (a file, a folder, a link) has this name.
  virtual bool Exists(const std::string& path) = 0;
  // Whether the two names are one and the same file (a link is a name of
  // its own, not its target's).
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  // Creates a new file (which must not exist yet) with data, flushed to disk,
  // its owner's alone.
  virtual base::Error CreateNew(const std::string& path, std::string_view data) = 0;
  // Moves from to the name to, which must not exist yet.
  virtual base::Error Move(const std::string& from, const std::string& to) = 0;
  virtual base::Error MakeDirs(const std::string& dir) = 0;
  // path + ".tmp" written (its owner's alone), flushed, then renamed over path.
  virtual base::Error WriteAtomic(const std::string& path, std::string_view data) = 0;
};

Disk& SystemDisk();

std::pair<Config, base::Error> Load(const std::string& dir, Disk& disk, std::string* kept = nullptr,
                                    std::vector<std::string>* replaced = nullptr);
base::Error Save(const std::string& dir, const Config& c, Disk& disk);

// Keeps the file at path under the first free name among path + ".bad",
// ".bad.1" ... ".bad.99", unless one of them already holds it (the same
// file, or the same bytes when data is given). It writes data (the bytes
// read from path) to the new name, else, only when may_move, moves the file
// there; it never gives the file a second name (a hard link), which the
// settings folder's trust check refuses. kept, when given, receives the name
// that holds the file on success.
base::Error KeepAside(Disk& disk, const std::string& path, const std::string* data, bool may_move,
                      std::string* kept = nullptr);
// Renames the entry at path (one that Read refused as damaged) itself to
// the first free name among the same ones; nothing it holds or leads to is
// read, copied or linked.
base::Error MoveAside(Disk& disk, const std::string& path, std::string* kept = nullptr);

}  // namespace orvane::config
