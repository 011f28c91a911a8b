/*
 * Hashes and checks PINs, loads or makes the session key, and issues and verifies session tokens
 * under that key. A token is unpadded URL-safe base64 of 40 bytes: an 8-byte expiry and the
 * 32-byte HMAC-SHA256 that SessionMAC makes. NewSession and SessionExpiry both build on
 * SessionMAC, so a change to its message voids the tokens already given out. The stored PIN hash
 * is part of that message: setting a PIN again, even the same digits under a new salt, ends the
 * sessions.
 */
#include "internal/base/u8path.h"
#include "internal/api/session.h"

#include <filesystem>

#include "internal/base/aside.h"
#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/format.h"

namespace orvane::api {

namespace {

// Each hash carries its count and CheckPIN uses that one, so a new value here leaves stored hashes
// valid; above CheckPIN's limit of 10000000 new hashes would never match.
constexpr int kIterations = 200000;
// 14 characters and a zero byte; only this program checks its tokens.
constexpr char kSessionLabel[] = "orvane-session";
static_assert(sizeof(kSessionLabel) == 15);

std::string BigEndian(int64_t v) {
  std::string out(8, '\0');
  auto u = static_cast<uint64_t>(v);
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(u & 0xFF);
    u >>= 8;
  }
  return out;
}

}  // namespace

base::Result<std::string> HashPIN(std::string_view pin) {
  auto salt = base::RandomBytes(16);
  if (!salt) return salt;
  auto key = base::Pbkdf2Sha256(pin, *salt, kIterations, 32);
  if (!key) return key;
  return base::Format("pbkdf2-sha256$%d$%s$%s", kIterations, base::EncodeBase64(*salt, base::Base64::RawStd),
                      base::EncodeBase64(*key, base::Base64::RawStd));
}

bool CheckPIN(std::string_view stored, std::string_view pin) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = stored.find('$', start);
    parts.push_back(stored.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  // Eight digits at most keep n below 100000000, far from overflow, and the limit below lets it
  // fit an int.
  if (parts[1].empty() || parts[1].size() > 8) return false;
  int64_t n = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 10000000) return false;
  auto salt = base::DecodeBase64(parts[2], base::Base64::RawStd);
  auto key = base::DecodeBase64(parts[3], base::Base64::RawStd);
  if (!salt || !key || key->empty()) return false;
  // Derives as many bytes as the stored key has, so both sides compare at equal length.
  auto got = base::Pbkdf2Sha256(pin, *salt, static_cast<int>(n), key->size());
  return got && base::ConstantTimeEqual(*got, *key);
}

bool ValidPIN(std::string_view pin) {
  if (pin.size() < 6 || pin.size() > 12) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

base::Result<std::string> LoadKey(const std::string& dir, const RandomFunc& random) {
  const std::string path = base::JoinPath(dir, "session.key");
  // Read only when it is a regular file of 32 bytes at most, never through a
  // link; an entry that is no regular file is kept aside (itself, not what it
  // leads to) for the new key to take its name.
  auto data = base::ReadFile(path, 32);
  if (data && data->size() == 32) return *data;
  // Made before the disk is touched, so a failing source leaves the old entry in place.
  auto fresh = random ? random(32) : base::RandomBytes(32);
  // A key anyone could compute would open every session: none is better.
  if (!fresh) return base::Fail(base::Errorf("no session key could be made: %w", fresh.error()));
  if (fresh->size() != 32) return base::Fail(base::Error::New("no session key could be made: too few random bytes"));
  const std::string& key = *fresh;
  if (!data && base::Is(data.error(), base::ErrNotRegular)) (void)base::KeepAside(path);
  // A key that cannot be stored still serves this run.
  if (!base::MakeDirs(dir)) (void)base::WriteFileAtomic(path, key, {.owner_only = true});
  return key;
}

std::string SessionMAC(std::string_view key, std::string_view pinHash, int64_t expiry) {
  // The label and the expiry have fixed lengths, 15 and 8 bytes, so the PIN hash can follow
  // without a separator.
  std::string msg(kSessionLabel, sizeof(kSessionLabel));
  msg += BigEndian(expiry);
  msg += pinHash;
  return base::HmacSha256(key, msg);
}

std::string NewSession(std::string_view key, std::string_view pinHash, const base::Time& expiry) {
  int64_t secs = expiry.Unix();
  return base::EncodeBase64(BigEndian(secs) + SessionMAC(key, pinHash, secs), base::Base64::RawURL);
}

std::pair<base::Time, bool> SessionExpiry(std::string_view key, std::string_view pinHash, std::string_view token,
                                          const base::Time& now) {
  if (key.size() != 32) return {base::Time(), false};
  auto raw = base::DecodeBase64(token, base::Base64::RawURL);
  if (!raw || raw->size() != 40) return {base::Time(), false};
  uint64_t u = 0;
  // Without the unsigned cast a byte from 0x80 up could sign-extend and set all higher bits.
  for (int i = 0; i < 8; ++i) u = (u << 8) | static_cast<unsigned char>((*raw)[i]);
  auto expiry = static_cast<int64_t>(u);
  // The expiry is compared with now only once the MAC over it matches.
  if (!base::ConstantTimeEqual(SessionMAC(key, pinHash, expiry), std::string_view(*raw).substr(8)))
    return {base::Time(), false};
  if (now.Unix() >= expiry) return {base::Time(), false};
  return {base::Time::FromUnix(expiry).In(base::Local()), true};
}

}  // namespace orvane::api
