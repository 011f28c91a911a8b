/*
 * Makes the link that offers pairing, opens the phone's sealed request and seals the agent's
 * answer. The key and the tag both come from the offer's secret and the device ID through
 * pairDerive, and that one key seals the request and both sealed answers. What keeps those
 * messages apart is the associated data: requestAAD and resultAAD use different labels, and an
 * answer also names the phone it is for.
 */
#include "internal/tunnel/pairing.h"

#include <cstdlib>

#include "internal/base/crypto.h"
#include "internal/base/utf8.h"
#include "internal/tunnel/frames.h"

namespace orvane::tunnel {

const char kPairKeyLabel[] = "orvane-ups pairkey";
const char kPairTagLabel[] = "orvane-ups pairing tag";
const char kPairRequestLabel[] = "orvane-ups pairing request";
const char kPairSuccessLabel[] = "orvane-ups pair succeeded";
const char kPairFailureLabel[] = "orvane-ups pairing failure";
static_assert(sizeof(kPairKeyLabel) == 19 && sizeof(kPairTagLabel) == 23 && sizeof(kPairRequestLabel) == 27 &&
              sizeof(kPairSuccessLabel) == 26 && sizeof(kPairFailureLabel) == 27);

const base::Error& ErrPairKey() {
  static const base::Error e = base::Error::New("tunnel: the pairing request does not open with this key");
  return e;
}

namespace {

std::string_view Bytes(const std::array<uint8_t, 16>& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

std::string PairLink(std::string_view relay, const ID& device, const Secret& secret) {
  // At most one slash is dropped, as the next line puts one back. The secret follows '#', a part
  // that browsers do not send to the server.
  if (!relay.empty() && relay.back() == '/') relay.remove_suffix(1);
  return std::string(relay) + "/#pair=" + device.String() + "." + secret.String();
}

std::string pairDerive(std::string_view label, size_t length, const Secret& secret, const ID& device) {
  auto out = base::HkdfSha256(Bytes(secret.bytes), Bytes(device.bytes), L(label), length);
  // HKDF over fixed, valid lengths fails only when the library itself is broken.
  if (!out) std::abort();
  return *out;
}

// A 16-byte HKDF output is the start of the 32-byte output for the same inputs, so only the
// separate labels keep the tag from giving away half of the key.
std::string PairTag(const Secret& secret, const ID& device) { return pairDerive(kPairTagLabel, 16, secret, device); }
std::string pairKey(const Secret& secret, const ID& device) { return pairDerive(kPairKeyLabel, 32, secret, device); }

std::string requestAAD(const ID& device) { return join({L(kPairRequestLabel), "\x01", Bytes(device.bytes)}); }

std::string resultAAD(bool success, const ID& device, const ID& phone) {
  return join({L(success ? kPairSuccessLabel : kPairFailureLabel), "\x01", Bytes(device.bytes), Bytes(phone.bytes)});
}

base::Result<PairRequest> OpenPairRequest(std::string_view request, const Secret& secret, const ID& device) {
  // 1 version byte, 12 of nonce and 16 of tag already make 29, so 28 bytes or fewer cannot be a
  // sealed request.
  if (request.size() <= 28 || request[0] != 1) return base::Fail(ErrPairKey());
  auto plain = base::AesGcmOpen(pairKey(secret, device), request.substr(1, 12), request.substr(13), requestAAD(device));
  if (!plain) return base::Fail(ErrPairKey());
  // From here on the request has opened, so a fault in its content gets its own error and not
  // ErrPairKey.
  auto bad = [] { return base::Fail(base::Error::New("tunnel: bad pairing request")); };
  const std::string& p = *plain;
  // The plaintext is a 65-byte key, one length byte and the name, with nothing after it: a 2-byte
  // name needs exactly 68 bytes. The size is tested first because p[65] is read next, and the cast
  // keeps a length above 127 from turning negative.
  if (p.size() <= 65 || p.size() != 66u + static_cast<uint8_t>(p[65])) return bad();
  PairRequest out{p.substr(0, 65), p.substr(66)};
  if (!ValidPublicKey(out.publicKey) || !ValidName(out.name)) return bad();
  return out;
}

base::Result<std::string> sealPairSuccessWith(std::string_view nonce, std::string_view agentPublic,
                                              std::string_view label, const Secret& secret, const ID& device,
                                              const ID& phone) {
  if (!ValidName(label)) return base::Fail(base::Error::New("tunnel: bad label"));
  std::string plain = join({agentPublic, std::string(1, static_cast<char>(label.size())), label});
  auto sealed = base::AesGcmSeal(pairKey(secret, device), nonce, plain, resultAAD(true, device, phone));
  if (!sealed) return base::Fail(sealed.error());
  return join({"\x01\x01", nonce, *sealed});
}

base::Result<std::string> sealPairFailureWith(std::string_view nonce, uint8_t code, const Secret& secret,
                                              const ID& device, const ID& phone) {
  auto sealed = base::AesGcmSeal(pairKey(secret, device), nonce, std::string(1, static_cast<char>(code)),
                                 resultAAD(false, device, phone));
  if (!sealed) return base::Fail(sealed.error());
  return join({"\x01\x02", nonce, *sealed});
}

base::Result<std::string> SealPairSuccess(std::string_view agentPublic, std::string_view label, const Secret& secret,
                                          const ID& device, const ID& phone) {
  // The key is the same for all messages of an offer, and AES-GCM must not meet a nonce twice
  // under one key, so each answer draws new random bytes.
  auto nonce = base::RandomBytes(12);
  if (!nonce) return base::Fail(nonce.error());
  return sealPairSuccessWith(*nonce, agentPublic, label, secret, device, phone);
}

base::Result<std::string> SealPairFailure(uint8_t code, const Secret& secret, const ID& device, const ID& phone) {
  auto nonce = base::RandomBytes(12);
  if (!nonce) return base::Fail(nonce.error());
  return sealPairFailureWith(*nonce, code, secret, device, phone);
}

// Needs no key, so it can be given even when the request did not open. The last byte equals
// kPairRefused.
std::string PlainPairRefusal() { return std::string("\x01\x03\x04", 3); }

std::string CutName(std::string_view text) {
  return std::string(text.substr(0, base::CutUTF8(text, 64)));
}

}  // namespace orvane::tunnel
