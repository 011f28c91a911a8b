/*
 * Reads, cleans and writes the remote-viewing settings. The readers work on a copy and assign it
 * back at the end, so an error leaves the current values alone. Reading checks only the form of
 * the values; Sanitized then decides which phones are kept by their IDs, keys and names.
 */
#include "internal/config/remote.h"

#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/encoding.h"
#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/tunnel/ids.h"

namespace orvane::config {

namespace {

// Decodes the base64 member into `into`, which is assigned only once decoding has worked; an
// absent member leaves it as it was. The path only completes the error text: "phones." and
// "public" give "remote: phones.public: ...".
base::Error ReadBytes(const base::GroupMembers& m, std::string_view name, std::string_view path, std::string& into) {
  const base::Json* v = m.Get(name);
  if (v == nullptr) return {};
  auto text = base::AsString(*v);
  if (!text) return base::Errorf("remote: %s%s: %w", path, name, text.error());
  auto bytes = base::DecodeBase64(*text, base::Base64::Std);
  if (!bytes) return base::Errorf("remote: %s%s: %w", path, name, bytes.error());
  into = std::move(*bytes);
  return {};
}

// The JSON library parses a non-negative integer as unsigned, so 18446744073709551615 takes the
// first branch. One more does not fit 64 bits, is parsed as floating point and ends as "not an
// integer".
base::Result<uint64_t> AsUint(const base::Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // A value built in code from a signed integer arrives here even when it is not negative.
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0) return base::Fail(base::Error::New("json: number out of range"));
    return static_cast<uint64_t>(i);
  }
  if (v.is_number()) return base::Fail(base::Error::New("json: not an integer"));
  return base::Fail(base::Error::New("json: not a number"));
}

}  // namespace

void RemotePhone::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Field("id", ID);
  w.Field("public", base::EncodeBase64(Public, base::Base64::Std));
  w.Field("name", Name);
  w.Field("paired", Paired.RFC3339());
  w.End();
}

base::Error RemotePhone::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  auto m = base::GroupMembers::Read(v, {"id", "public", "name", "paired"}, unknown);
  if (!m) return base::Errorf("remote: phones: %w", m.error());
  RemotePhone p = *this;
  for (auto [name, to] : {std::pair<std::string_view, std::string*>{"id", &p.ID}, {"name", &p.Name}}) {
    if (const base::Json* j = m->Get(name)) {
      auto text = base::AsString(*j);
      if (!text) return base::Errorf("remote: phones.%s: %w", name, text.error());
      *to = *text;
    }
  }
  if (auto err = ReadBytes(*m, "public", "phones.", p.Public)) return err;
  if (const base::Json* j = m->Get("paired")) {
    auto text = base::AsString(*j);
    if (!text) return base::Errorf("remote: phones.paired: %w", text.error());
    auto t = base::ParseRFC3339(*text);
    if (!t) return base::Errorf("remote: phones.paired: %w", t.error());
    p.Paired = *t;
  }
  *this = p;
  return {};
}

Remote Remote::Sanitized() const {
  Remote r = *this;
  r.Phones.clear();
  std::set<tunnel::ID> kept;
  for (const RemotePhone& p : Phones) {
    auto id = tunnel::ParseID(p.ID);
    // IDs are compared in parsed form, so the upper-case and lower-case text of one ID count as
    // the same phone.
    if (!id || kept.contains(*id) || kept.size() >= kMaxPhones) continue;
    if (!tunnel::ValidPublicKey(p.Public) || tunnel::PhoneID(p.Public) != *id || !tunnel::ValidName(p.Name)) continue;
    // Noted only after every check has passed, so a bad entry neither blocks a later good one with
    // its ID nor uses up a place.
    kept.insert(*id);
    RemotePhone c = p;
    c.ID = id->String();
    r.Phones.push_back(std::move(c));
  }
  return r;
}

void Remote::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Field("enabled", Enabled);
  // Reading takes an absent member as no change, so what is left out here comes back as empty only
  // when the text is read over a default Remote.
  if (!Phones.empty()) {
    w.Key("phones").Array();
    for (const RemotePhone& p : Phones) p.WriteJson(w);
    w.End();
  }
  if (Version != 0) w.Key("version").Uint(Version);
  if (!List.empty()) w.Field("list", base::EncodeBase64(List, base::Base64::Std));
  w.End();
}

base::Error Remote::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  auto m = base::GroupMembers::Read(v, {"enabled", "phones", "version", "list"}, unknown);
  if (!m) return base::Errorf("remote: %w", m.error());
  Remote r = *this;
  if (const base::Json* j = m->Get("enabled")) {
    auto b = base::AsBool(*j);
    if (!b) return base::Errorf("remote: enabled: %w", b.error());
    r.Enabled = *b;
  }
  if (const base::Json* j = m->Get("phones")) {
    if (!j->is_array()) return base::Error::New("remote: phones: json: not an array");
    // Clears the copy only: an empty array removes all phones, while a bad entry further on
    // returns before the copy is assigned.
    r.Phones.clear();
    for (const auto& e : *j) {
      RemotePhone p;
      // A null entry reads as an empty phone, which sanitizing drops.
      if (!e.is_null()) {
        if (auto err = p.ReadJson(e, unknown)) return err;
      }
      r.Phones.push_back(std::move(p));
    }
  }
  if (const base::Json* j = m->Get("version")) {
    auto u = AsUint(*j);
    if (!u) return base::Errorf("remote: version: %w", u.error());
    r.Version = *u;
  }
  if (auto err = ReadBytes(*m, "list", "", r.List)) return err;
  *this = r;
  return {};
}

base::Error RemoteChange::ReadJson(const nlohmann::json& v) {
  auto m = base::Members::Read(v, {"enabled"});
  if (!m) return base::Errorf("remote: %w", m.error());
  RemoteChange c = *this;
  // An absent switch leaves the optional as it is, so a caller starting from an empty change can
  // tell "not mentioned" from "off".
  if (auto err = base::TakeMember(*m, "enabled", c.Enabled, base::AsBool)) return base::Errorf("remote: %w", err);
  *this = c;
  return {};
}

}  // namespace orvane::config
