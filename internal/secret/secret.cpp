/*
 * Keeps named secrets in secrets.json, each value sealed separately and stored as prefixed base64
 * text, while the names stay readable. Load reads and checks the whole document before it unseals
 * anything, then returns what opened along with an error naming what did not. Save seals every
 * non-empty value before it touches the disk, so a sealing failure changes nothing there. Both go
 * through the same Sealer, and a value opens only with the key that sealed it.
 */
#include "internal/secret/secret.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/base/aside.h"
#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/json_read.h"
#include "internal/base/u8path.h"

namespace orvane::secret {

namespace {
constexpr char kPrefix[] = "dpapi:";
}

base::Result<std::string> Seal(Sealer& sealer, const std::string& value) {
  auto sealed = sealer.Protect(value);
  if (!sealed) return sealed;
  return std::string(kPrefix) + base::EncodeBase64(*sealed);
}

base::Result<std::string> Unseal(Sealer& sealer, const std::string& text) {
  if (text.rfind(kPrefix, 0) != 0) return base::Fail(base::Error::New("not a protected value"));
  // sizeof counts the terminating zero: 7 - 1 skips the 6 characters of the prefix.
  auto raw = base::DecodeBase64(text.substr(sizeof(kPrefix) - 1));
  if (!raw) return raw;
  return sealer.Unprotect(*raw);
}

Store Open(const std::string& dir) { return Store(dir, AccountSealer()); }

std::pair<Secrets, base::Error> Store::Load() const {
  Secrets out;
  const std::string path = base::PathText(base::U8Path(dir_) / "secrets.json");
  auto data = base::ReadFile(path, kMaxFileBytes);
  if (!data) {
    // No file means nothing has been saved yet: an empty map and no error.
    if (base::Is(data.error(), base::ErrNotExist)) return {out, {}};
    if (base::Damaged(data.error())) {
      auto kept = base::KeepAside(path);
      // Moving the entry away frees the name for the next Save; if the move fails too, both errors
      // are reported.
      if (!kept) return {out, base::Errorf("secret: %w", base::Join({data.error(), kept.error()}))};
      return {out, base::Errorf("secret: %w; kept as %s", data.error(), *kept)};
    }
    return {out, base::Errorf("secret: %w", data.error())};
  }
  auto parsed = base::ParseValue(*data);
  if (!parsed) return {out, base::Errorf("secret: %s: %w", path, parsed.error())};
  const nlohmann::json& doc = *parsed;
  if (!doc.is_object()) return {out, base::Errorf("secret: %s: %w", path, base::Error::New("not a JSON object"))};
  // Types are checked in a pass of their own, so one wrong entry refuses the file before any value
  // is unsealed.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_string())
      return {out, base::Errorf("secret: %s: %w", path,
                                base::Error::New("the value of \"" + it.key() + "\" is not a text"))};
  }
  std::string failed;  // nlohmann's object is sorted by name
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // One value that fails does not stop the others: if b of a, b and c cannot be opened, a and c
    // are returned and the error names b.
    auto value = sealer_ ? Unseal(*sealer_, it.value().get<std::string>())
                         : base::Result<std::string>(base::Fail(base::Error::New("no sealer")));
    if (value) {
      out[it.key()] = *value;
    } else {
      if (!failed.empty()) failed += ", ";
      failed += it.key();
    }
  }
  if (!failed.empty()) return {out, base::Errorf("secret: cannot read %s on this computer; enter it again", failed)};
  return {out, {}};
}

base::Error Store::Save(const Secrets& secrets, const base::FileWriter& write) const {
  std::map<std::string, std::string> sealed;
  for (const auto& [name, value] : secrets) {
    // An empty value is left out, which is how a caller deletes a secret. This comes before the
    // sealer check, so clearing everything works without a sealer.
    if (value.empty()) continue;
    if (!sealer_) return base::Errorf("secret: %w", base::Error::New("no sealer"));
    auto s = Seal(*sealer_, value);
    if (!s) return base::Errorf("secret: %w", s.error());
    sealed[name] = *s;
  }
  const std::filesystem::path path = base::U8Path(dir_) / "secrets.json";
  if (sealed.empty()) {
    std::error_code ec;
    // Removing a file that is not there sets no error code, so saving an empty map twice succeeds
    // both times.
    std::filesystem::remove(path, ec);
    if (ec)
      return base::Errorf("secret: %w", base::Error::New("remove " + base::PathText(path) + ": " + ec.message()));
    return {};
  }
  if (auto err = base::MakeDirs(dir_)) return base::Errorf("secret: %w", err);
  base::JsonWriter w(2);
  w.Object();
  for (const auto& [name, text] : sealed) w.Field(name, text);
  w.End();
  if (auto err = base::WriteFileWith(write, base::PathText(path), w.Finish(), {.owner_only = true}))
    return base::Errorf("secret: %w", err);
  return {};
}

}  // namespace orvane::secret
