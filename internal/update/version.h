// Release version numbers: reading one from text and ordering two of them.
#pragma once

#include <string>
#include <string_view>

namespace orvane::update {

struct Order {
  int order = 0;            // -1: a before b, 0: equal, 1: a after b
  bool comparable = false;  // both are releases
};

// Semantic-versioning precedence of two release versions; "v" in front and
// build data after "+" are ignored, and 0.0.0 is no release.
Order CompareVersions(std::string_view a, std::string_view b);

// Whether the text is a release version written strictly, as a manifest must:
// no "v", no build data, pre-release identifiers of letters, digits and "-".
bool IsRelease(std::string_view version);

}  // namespace orvane::update
