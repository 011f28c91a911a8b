/*
 * Loads the Vietnamese and English texts from a web file tree and renders keys, counts, durations,
 * times and numbers with them. Loading refuses a whole file for one bad value, while a lookup does
 * not fail: a missing text shows as its key. The lookups build on each other, with span calling
 * plural for each part, plural choosing a key for text, and text handing the found entry to fill.
 */
#include "internal/notify/catalog.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/base/time_layouts.h"
#include "internal/webfile/tree.h"

namespace orvane::notify {

namespace {

// One catalog file: a JSON object whose values are all texts.
base::Result<std::map<std::string, std::string, std::less<>>> ParseCatalog(std::string_view data) {
  // The errors from here do not name the file; LoadCatalog adds the path.
  auto parsed = base::ParseValue(data);
  if (!parsed) return base::Fail(parsed.error());
  const nlohmann::json& doc = *parsed;
  if (!doc.is_object()) return base::Fail(base::Error::New("not a JSON object"));
  std::map<std::string, std::string, std::less<>> out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_string()) {
      return base::Fail(base::Errorf("the value of %q is not a text", it.key()));
    }
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

}  // namespace

bool Catalog::Has(std::string_view lang, std::string_view key) const {
  auto l = langs.find(lang);
  return l != langs.end() && l->second.find(key) != l->second.end();
}

std::string Catalog::text(std::string_view lang, std::string_view key, const Pairs& pairs) const {
  auto l = langs.find(lang);
  if (l == langs.end()) return std::string(key);
  auto k = l->second.find(key);
  if (k == l->second.end()) return std::string(key);
  return fill(k->second, pairs);
}

std::string Catalog::plural(std::string_view lang, std::string_view key, int64_t count) const {
  std::string one = std::string(key) + ".one";
  // A language without a ".one" text falls through to ".other" even for 1, so "{n} giờ" gives "1
  // giờ".
  if (count == 1 && Has(lang, one)) return text(lang, one, {{"n", "1"}});
  return text(lang, std::string(key) + ".other", {{"n", std::to_string(count)}});
}

std::string Catalog::span(std::string_view lang, int64_t seconds) const {
  if (seconds < 0) seconds = 0;
  // 3725 seconds split into 1, 2 and 5. Hours are not carried into days, so 86400 gives 24 hours.
  const int64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  std::string out;
  auto add = [&](std::string_view key, int64_t count) {
    if (!out.empty()) out += ' ';
    out += plural(lang, key, count);
  };
  if (h != 0) add("dur.hour", h);
  if (m != 0) add("dur.min", m);
  if (s != 0 || out.empty()) add("dur.sec", s);
  return out;
}

std::string fill(std::string_view text, const Pairs& pairs) {
  std::string out(text);
  // Each pair works on the result of the one before, so a value may bring in a placeholder that a
  // later pair fills, but not one of an earlier pair.
  for (const auto& [name, value] : pairs) {
    const std::string mark = "{" + name + "}";
    std::string next;
    size_t from = 0;
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, from)) {
      next.append(out, from, at - from);
      next += value;
      // The search goes on behind the mark in the old text, so a value that contains its own mark
      // is not replaced again and cannot loop.
      from = at + mark.size();
    }
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

std::string clock(const base::Time& t) { return t.In(base::Local()).Format(base::layout::Clock); }

std::string decimal(std::string_view lang, int digits, double number) {
  // At most 20 digits, 309 integer digits, a sign and the point make 331 characters, which the
  // buffer holds.
  digits = std::clamp(digits, 0, 20);
  // Room for the 309 integer digits of the largest double, sign and fraction.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed, digits);
  std::string out = ec == std::errc() ? std::string(buf, end) : std::string("NaN");
  if (lang == "vi") {
    // to_chars ignores the locale and writes no grouping, so the only point in the text is the
    // decimal one.
    if (auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  }
  return out;
}

base::Result<Catalog> LoadCatalog(const webfile::Tree& tree) {
  Catalog c;
  for (const char* lang : {"vi", "en"}) {
    auto data = tree.ReadFile(std::string("i18n/") + lang + ".json");
    // The tree's error is wrapped, so base::Is still finds its cause, such as a missing file.
    if (!data) return base::Fail(base::Errorf("notify: %w", data.error()));
    auto texts = ParseCatalog(*data);
    if (!texts) return base::Fail(base::Errorf("notify: i18n/%s.json: %w", lang, texts.error()));
    c.langs.emplace(lang, std::move(*texts));
  }
  return c;
}

Catalog LoadCatalogOrBuiltIn(const webfile::Tree& tree, const base::LogFunc& log) {
  auto c = LoadCatalog(tree);
  if (c) return std::move(*c);
  base::Logf(log, "%v (using the built-in texts)", c.error());
  // The fallback replaces both languages, even when only one file was bad; the two sources are not
  // mixed.
  auto builtin = LoadCatalog(*webfile::BuiltIn());
  if (builtin) return std::move(*builtin);
  base::Logf(log, "%v", builtin.error());
  return Catalog{};
}

}  // namespace orvane::notify
