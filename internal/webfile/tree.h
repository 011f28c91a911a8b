// Read-only file trees: the web app built into the program, or a folder on
// disk given for development. Names are relative paths with "/" separators
// ("i18n/en.json"), as ValidName describes; "." names the root folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace orvane::webfile {

// Wrapped by the error of a name that is not a valid tree name.
extern const base::Error ErrInvalidName;  // "invalid argument"
// Wrapped by the error of opening a folder as a file.
extern const base::Error ErrIsDir;  // "is a directory"
// A missing name's error wraps base::ErrNotExist.

struct FileInfo {
  int64_t Size = 0;
  base::Time Mod;  // the zero time for the built-in tree
  bool Dir = false;
};

// An open file.
class File {
 public:
  virtual ~File() = default;
  virtual int64_t Size() const = 0;
  // Up to n bytes from offset off; fewer only at the end of the file.
  virtual base::Result<std::string> ReadAt(int64_t off, int64_t n) = 0;
};

class Tree {
 public:
  virtual ~Tree() = default;
  // Errors read "stat <name>: <cause>".
  virtual base::Result<FileInfo> Stat(std::string_view name) const = 0;
  // A file, not a folder. Errors read "open <name>: <cause>".
  virtual base::Result<std::unique_ptr<File>> Open(std::string_view name) const = 0;
  // The whole file, through Open.
  base::Result<std::string> ReadFile(std::string_view name) const;
};

// Not empty, no leading or trailing "/", no empty, "." or ".." element, and
// no backslash or NUL (which a folder on some systems would read otherwise);
// "." alone names the root.
bool ValidName(std::string_view name);

// The web app compiled into the program; every file reports no modification
// time. It lives as long as the process.
std::shared_ptr<const Tree> BuiltIn();
// The built-in tree's file names, sorted.
std::vector<std::string> BuiltInNames();

// The folder at path seen as a tree. Names never leave it: they are checked
// with ValidName before the folder is asked.
std::shared_ptr<const Tree> Folder(std::string path);

}  // namespace orvane::webfile
