// Letter case and path names as the Windows file system and the web's
// addresses treat them: ASCII case only, and "." and ".." resolved by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

// ASCII lower and upper case; every other byte as it is.
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);
// Equal but for ASCII case.
bool EqualFold(std::string_view a, std::string_view b);
// The first byte in ASCII lower case: a system's error text ("Connection
// refused") reads as a sentence, ours stand inside one.
std::string LowerFirst(std::string s);

// The names of a path split at any of the separators in seps: empty names
// and "." dropped, each ".." taking away the name before it. A ".." with no
// name before it stays when keepUp (a relative path), else it is dropped
// (nothing lies above a root).
std::vector<std::string_view> PathNames(std::string_view p, std::string_view seps, bool keepUp);

}  // namespace orvane::base
