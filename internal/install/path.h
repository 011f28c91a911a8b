// Windows paths as the installer handles them on every system: "\" and "/"
// both separate names, a drive ("C:") or share ("\\server\share") leads.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/names.h"

namespace orvane::install {

// a and b joined by one backslash.
std::string Join(std::string_view a, std::string_view b);
// The last name of the path; empty for a path that ends in a separator.
std::string Base(std::string_view p);
// Everything before the last name, without the separator.
std::string Dir(std::string_view p);
// Backslashes only, no doubled separators, "." and ".." resolved, no
// trailing separator except after a bare drive.
std::string Clean(std::string_view p);
// ASCII lower case, and equal but for it.
using base::EqualFold;
using base::Lower;

}  // namespace orvane::install
