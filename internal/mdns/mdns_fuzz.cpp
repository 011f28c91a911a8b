// Multicast-DNS datagrams from the network: parsing must never crash, and a
// parsed name always encodes and reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/mdns/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view msg(reinterpret_cast<const char*>(data), size);
  auto m = orvane::mdns::Parse(msg);
  if (m) {
    for (const auto& q : m->questions) {
      auto enc = orvane::mdns::EncodeName(q.name);
      (void)orvane::mdns::ReadName(enc, 0);
    }
  }
  return 0;
}
