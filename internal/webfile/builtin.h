// The web app's files as compiled into the program: a table sorted by name,
// generated at build time from the web folder.
#pragma once

#include <cstddef>

namespace orvane::webfile::builtin {

struct Entry {
  const char* name;  // relative, "/" separators
  const unsigned char* data;
  size_t size;
};

extern const Entry kFiles[];
extern const size_t kCount;

}  // namespace orvane::webfile::builtin
