// Records from a phone: opening never crashes, never takes a record that
// fails a check, and counts only the records it takes. The first input byte
// picks a raw record (0) or a plaintext sealed under the right key (1), so
// that the plaintext checks are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/base/crypto.h"
#include "internal/tunnel/frames.h"
#include "internal/tunnel/session.h"

using namespace orvane::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string key(32, '\x4b');
  auto ch = newChannel(std::string(32, '\x53'), key);
  if (!ch) std::abort();
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string record = in;
  if (data[0] & 1) {
    auto sealed = orvane::base::AesGcmSeal(key, recordNonce(0), in, recordAAD(0));
    if (!sealed) std::abort();
    record = "\x04" + u64(0) + *sealed;
  }
  auto got = ch->Open(record);
  if (got) {
    if (ch->got != 1 || got->body.size() > kMaxRecordBody) std::abort();
  } else if (ch->got != 0) {
    std::abort();
  }
  return 0;
}
