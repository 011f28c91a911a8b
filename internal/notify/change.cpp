/*
 * Reads a JSON change of the notification settings over the values already held, all or nothing.
 * ReadJson checks the top-level member names, works on a copy of the object and hands each part
 * present to its own reader, which fills a fresh struct and stops at the first member refused.
 * Errors gain the part's name and the notify prefix on the way up, and the copy takes the object's
 * place once everything has been read.
 */
#include "internal/notify/change.h"

#include <utility>

#include "internal/base/format.h"
#include "internal/base/json_read.h"

namespace orvane::notify {

namespace {

using base::Json;
using base::TakeMember;

// An absent member leaves out as it was, while an empty array sets it to an empty list, so the two
// stay distinguishable. The texts are gathered in a local list first, so a bad element, as in
// ["z1",2], leaves out untouched.
base::Error takeList(const base::Members& m, std::string_view name, std::optional<std::vector<std::string>>& out) {
  const Json* v = m.Get(name);
  if (v == nullptr) return {};
  if (!v->is_array()) return base::Errorf("%s: json: not an array", name);
  std::vector<std::string> list;
  for (const auto& e : *v) {
    if (e.is_null()) {
      list.emplace_back();
      continue;
    }
    auto s = base::AsString(e);
    if (!s) return base::Errorf("%s: %w", name, s.error());
    list.push_back(std::move(*s));
  }
  out = std::move(list);
  return {};
}

base::Result<BotChange> readBot(const Json& v) {
  auto m = base::Members::Read(v, {"enabled", "token", "recipients"});
  if (!m) return base::Fail(m.error());
  BotChange b;
  if (auto e = TakeMember(*m, "enabled", b.Enabled, base::AsBool)) return base::Fail(e);
  if (auto e = TakeMember(*m, "token", b.Token, base::AsString)) return base::Fail(e);
  if (auto e = takeList(*m, "recipients", b.Recipients)) return base::Fail(e);
  return b;
}

base::Result<EmailChange> readEmail(const Json& v) {
  auto m = base::Members::Read(v, {"enabled", "host", "port", "user", "password", "from", "to"});
  if (!m) return base::Fail(m.error());
  EmailChange c;
  if (auto e = TakeMember(*m, "enabled", c.Enabled, base::AsBool)) return base::Fail(e);
  if (auto e = TakeMember(*m, "host", c.Host, base::AsString)) return base::Fail(e);
  if (auto e = TakeMember(*m, "port", c.Port, base::AsInt)) return base::Fail(e);
  if (auto e = TakeMember(*m, "user", c.User, base::AsString)) return base::Fail(e);
  if (auto e = TakeMember(*m, "password", c.Password, base::AsString)) return base::Fail(e);
  if (auto e = TakeMember(*m, "from", c.From, base::AsString)) return base::Fail(e);
  if (auto e = takeList(*m, "to", c.To)) return base::Fail(e);
  return c;
}

base::Result<ReportsChange> readReports(const Json& v) {
  auto m = base::Members::Read(v, {"daily", "monthly", "hour"});
  if (!m) return base::Fail(m.error());
  ReportsChange c;
  if (auto e = TakeMember(*m, "daily", c.Daily, base::AsBool)) return base::Fail(e);
  if (auto e = TakeMember(*m, "monthly", c.Monthly, base::AsBool)) return base::Fail(e);
  if (auto e = TakeMember(*m, "hour", c.Hour, base::AsInt)) return base::Fail(e);
  return c;
}

}  // namespace

base::Error Change::ReadJson(const Json& v, std::string* part) {
  // Builds the error and reports the refused part together, so the two cannot disagree. An empty
  // name stands for v itself: it clears part and stays out of the text.
  auto refuse = [&](std::string_view name, const base::Error& err) {
    if (part != nullptr) *part = name;
    return name.empty() ? base::Errorf("notify: %w", err) : base::Errorf("notify: %s: %w", name, err);
  };
  auto m = base::Members::Read(v, {"language", "zalo", "telegram", "email", "reports"});
  if (!m) return refuse("", m.error());
  // Every value goes into this copy, so a return halfway, such as a bad reports after a good
  // language, leaves the object as it was.
  Change c = *this;
  if (const Json* l = m->Get("language")) {
    auto s = base::AsString(*l);
    if (!s) return refuse("language", s.error());
    c.Language = std::move(*s);
  }
  // The reader's result replaces the whole optional, with no merging: {"hour":7} over reports with
  // Daily set ends with Hour 7 and Daily unset. An absent part returns before out is touched.
  auto read = [&]<typename T>(std::string_view name, std::optional<T>& out, base::Result<T> (*reader)(const Json&)) {
    const Json* p = m->Get(name);
    if (p == nullptr) return base::Error{};
    auto r = reader(*p);
    if (!r) return r.error();
    out = std::move(*r);
    return base::Error{};
  };
  if (auto e = read("zalo", c.Zalo, readBot)) return refuse("zalo", e);
  if (auto e = read("telegram", c.Telegram, readBot)) return refuse("telegram", e);
  if (auto e = read("email", c.Email, readEmail)) return refuse("email", e);
  if (auto e = read("reports", c.Reports, readReports)) return refuse("reports", e);
  *this = std::move(c);
  return {};
}

}  // namespace orvane::notify
