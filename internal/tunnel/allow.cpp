/*
 * Builds, signs and checks the list of paired phones, laid out as an 8-byte version, a count byte,
 * 16 bytes for each phone and a 64-byte signature, so three phones make 121 bytes. Sign and
 * VerifyAllowList both form the signed message through allowMessage, which ties the list to the
 * agent's device ID.
 */
#include "internal/tunnel/allow.h"

#include "internal/tunnel/frames.h"

namespace orvane::tunnel {

const char kAllowLabel[] = "orvane-ups allow list";
static_assert(sizeof(kAllowLabel) == 22);

std::string AllowList::body() const {
  std::string out = u64(version);
  out += static_cast<char>(static_cast<uint8_t>(phones.size()));
  for (const auto& id : phones) out.append(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
  return out;
}

std::string allowMessage(const ID& device, std::string_view body) {
  std::string_view dev(reinterpret_cast<const char*>(device.bytes.data()), device.bytes.size());
  return join({L(kAllowLabel), dev, body});
}

base::Result<std::string> AllowList::Sign(const Identity& identity) const {
  // The limit also keeps the count within the single byte that body writes.
  if (phones.size() > kMaxPhones) return base::Fail(base::Error::New("tunnel: too many phones"));
  std::string b = body();
  auto sig = identity.Sign(allowMessage(DeviceID(identity.Public()), b));
  if (!sig) return base::Fail(sig.error());
  return b + *sig;
}

std::string ListDigest(std::string_view signedList) {
  if (signedList.empty()) return std::string(32, '\0');
  return H(signedList);
}

bool VerifyAllowList(std::string_view publicKey, std::string_view signedList) {
  // Checked first, because byte 8 is read and 64 bytes are cut off below. A list without phones
  // has exactly 73.
  if (signedList.size() < 73) return false;
  size_t count = static_cast<uint8_t>(signedList[8]);
  if (count > kMaxPhones || signedList.size() != 73 + 16 * count) return false;
  std::string_view body = signedList.substr(0, signedList.size() - 64);
  return Verify(publicKey, allowMessage(DeviceID(publicKey), body), signedList.substr(body.size()));
}

}  // namespace orvane::tunnel
