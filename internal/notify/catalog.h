// The text catalogs of the notices (the web app's i18n/vi.json and
// i18n/en.json) and the rendering of every notice into a subject, a body and
// the line that goes in front of a message sent late.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/agent/notice.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/webfile/tree.h"

namespace orvane::notify {

// Placeholder names (without braces) and their values, replaced in order.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Language ("vi", "en") to dotted key to text. Read once, never changed.
struct Catalog {
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> langs;

  // The key's text with every {name} of the pairs filled, pair by pair;
  // the key itself, unchanged, when the language or the key is missing.
  std::string text(std::string_view lang, std::string_view key, const Pairs& pairs = {}) const;
  // The key + ".one" text with {n} = 1 when the count is 1 and the
  // language has it; else the key + ".other" text with {n} = the count.
  std::string plural(std::string_view lang, std::string_view key, int64_t count) const;
  // Hours, minutes and seconds of a count of seconds, each part only when
  // not 0 (seconds also when nothing else is given), joined by a space; a
  // negative count counts as 0.
  std::string span(std::string_view lang, int64_t seconds) const;

  bool Has(std::string_view lang, std::string_view key) const;
};

// Reads "i18n/vi.json" then "i18n/en.json" from the tree; each must be one
// JSON object of texts. Errors: "notify: %w" around the tree's error, and
// "notify: i18n/<lang>.json: %w" for a file that is not such an object.
base::Result<Catalog> LoadCatalog(const webfile::Tree& tree);

// LoadCatalog of the tree; when it fails, the failure is logged as
// "%v (using the built-in texts)" and the built-in tree's catalogs are used
// (empty, so every text shows as its key, should even those fail to load).
Catalog LoadCatalogOrBuiltIn(const webfile::Tree& tree, const base::LogFunc& log);

// The replacement step of Catalog::text on a text already taken.
std::string fill(std::string_view text, const Pairs& pairs);
// "15:04" in the computer's local zone.
std::string clock(const base::Time& t);
// Fixed point with that many digits after the point, the nearest value
// (ties to the even digit), no grouping; "vi" writes a comma for the point.
std::string decimal(std::string_view lang, int digits, double number);

struct Rendered {
  std::string Subject;
  std::string Body;
  std::string Late;  // put in front of the body when the message goes late

  friend bool operator==(const Rendered&, const Rendered&) = default;
};

// One notice in one language, with the host name (and, in demonstration
// mode, the demonstration mark) in front of the subject and the body.
Rendered Render(const Catalog& catalog, std::string_view lang, std::string_view host, bool demo,
                const agent::Notice& n);

}  // namespace orvane::notify
