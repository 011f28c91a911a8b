// A matcher for a whole string against an ECMAScript regular expression.
// GoogleTest's own MatchesRegex is POSIX extended on Linux but a much
// smaller dialect on Windows (no brackets, counts or groups), so the tests
// match through the standard library's, the same everywhere.
#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace orvane::base::testing {

MATCHER_P(FullyMatches, pattern, "matches the regular expression " + ::testing::PrintToString(std::string(pattern))) {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

}  // namespace orvane::base::testing
