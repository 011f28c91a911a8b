// outbox.json: the waiting messages and the down mark, rewritten whole after
// every change and deleted when it would hold nothing.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/base/aside.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/base/u8path.h"
#include "internal/notify/bot_call.h"
#include "internal/notify/notifier.h"

namespace orvane::notify {

namespace {

// The largest outbox read: its 100 messages of a few KiB each, with room.
constexpr int64_t kMaxOutboxBytes = 1024 * 1024;

// The members of the file are matched like Go's decoder does: exactly or
// else ignoring case, unfamiliar ones ignored. Any member of the wrong type
// makes the whole file unusable.
struct Bad {};

std::string Text(const nlohmann::json& obj, std::string_view name) {
  const nlohmann::json* v = bot::Member(obj, name);
  if (!v) return "";
  if (!v->is_string()) throw Bad{};
  return v->get<std::string>();
}

base::Time When(const nlohmann::json& obj, std::string_view name) {
  const nlohmann::json* v = bot::Member(obj, name);
  if (!v) return {};
  if (!v->is_string()) throw Bad{};
  auto t = base::ParseRFC3339(v->get<std::string>());
  if (!t) throw Bad{};
  return *t;
}

int64_t Count(const nlohmann::json& obj, std::string_view name) {
  const nlohmann::json* v = bot::Member(obj, name);
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw Bad{};
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  if (!v->is_number_integer()) throw Bad{};
  return v->get<int64_t>();
}

}  // namespace

std::string Notifier::path() const { return base::JoinPath(opt_.Dir, "outbox.json"); }

void Notifier::load() {
  auto data = base::ReadFile(path(), kMaxOutboxBytes);
  if (!data) {
    // No outbox at all (a link, a FIFO, far too large): never read, and
    // kept aside before a save takes its name.
    if (base::Damaged(data.error())) {
      auto kept = base::KeepAside(path());
      if (kept) {
        base::Logf(opt_.Log, "notify: %v; kept as %s", data.error(), *kept);
      } else {
        base::Logf(opt_.Log, "notify: %v", kept.error());
      }
    }
    return;
  }
  std::vector<Item> items;
  std::optional<DownMark> down;
  try {
    auto parsed = base::ParseValue(*data);
    if (!parsed) return;
    const nlohmann::json& doc = *parsed;
    if (!doc.is_object()) return;
    if (const nlohmann::json* list = bot::Member(doc, "pending")) {
      if (!list->is_array()) return;
      for (const auto& m : *list) {
        if (m.is_null()) {
          items.emplace_back();
          continue;
        }
        if (!m.is_object()) return;
        Item it;
        it.Channel = Text(m, "channel");
        it.To = Text(m, "to");
        it.At = When(m, "at");
        it.Subject = Text(m, "subject");
        it.Body = Text(m, "body");
        it.Late = Text(m, "late");
        it.Tries = Count(m, "tries");
        it.Next = When(m, "next");
        items.push_back(std::move(it));
      }
    }
    if (const nlohmann::json* d = bot::Member(doc, "down")) {
      if (!d->is_object()) return;
      down = DownMark{When(*d, "at"), Text(*d, "action")};
    }
  } catch (const nlohmann::json::exception&) {
    return;
  } catch (const Bad&) {
    return;
  }
  for (auto& it : items) it.id = ++seq_;
  pending_ = std::move(items);
  down_ = std::move(down);
}

Notifier::Outbox Notifier::save() {
  Outbox out{.seq = ++saves_, .text = std::nullopt};
  if (pending_.empty() && !down_) return out;
  base::JsonWriter w(2);
  w.Object().Key("pending").Array();
  for (const Item& it : pending_) {
    w.Object().Field("channel", it.Channel);
    if (!it.To.empty()) w.Field("to", it.To);
    w.Field("at", it.At.RFC3339()).Field("subject", it.Subject).Field("body", it.Body).Field("late", it.Late);
    if (it.Tries != 0) w.Key("tries").Int(it.Tries);
    w.Field("next", it.Next.RFC3339()).End();
  }
  w.End();
  if (down_) w.Key("down").Object().Field("at", down_->At.RFC3339()).Field("action", down_->Action).End();
  w.End();
  out.text = w.Finish();
  return out;
}

void Notifier::write(const Outbox& out) {
  base::MutexLock lock(file_mu_);
  // Each state is whole: one written after this one was made covers it.
  if (out.seq <= written_) return;
  written_ = out.seq;
  if (!out.text) {
    std::error_code ec;
    std::filesystem::remove(path(), ec);
    if (ec) base::Logf(opt_.Log, "notify: cannot save the waiting messages: %v", ec.message());
    return;
  }
  base::Error err = base::WriteFileWith(opt_.Write, path(), *out.text, {.owner_only = true});
  if (base::Is(err, base::ErrNotExist)) {
    // The folder went: made again, once, and the messages saved there.
    err = base::MakeDirs(opt_.Dir);
    if (!err) {
      base::Logf(opt_.Log, "notify: %s was missing; made it again", opt_.Dir);
      err = base::WriteFileWith(opt_.Write, path(), *out.text, {.owner_only = true});
    }
  }
  if (err) base::Logf(opt_.Log, "notify: cannot save the waiting messages: %v", err);
}

}  // namespace orvane::notify
