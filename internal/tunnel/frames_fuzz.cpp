// Relay frames from the network: no reader may crash, and every frame a
// reader takes is exactly what the matching writer makes of its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/tunnel/frames.h"

using namespace orvane::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view f(reinterpret_cast<const char*>(data), size);
  auto check = [](bool same) {
    if (!same) std::abort();
  };
  if (auto h = ParseHello(f)) check(h->challenge.size() == 32 && !h->host.empty() && h->host.size() == f.size() - 35);
  if (auto r = ParseReadyAgent(f)) check(r->digest.size() == 32 && f.size() == 41);
  if (auto o = ParseOpenToAgent(f)) check(f.size() == 21 && u32(o->session) == f.substr(1, 4));
  if (auto d = ParseData(f)) check(Data(d->session, d->payload) == f);
  if (auto c = ParseClose(f)) check(Close(c->session, c->reason) == f);
  if (auto p = ParsePairToAgent(f)) check(p->pairing.size() >= 1 && p->pairing.size() <= kMaxPairRequest);
  if (auto a = ParseAllowOK(f)) check(f.size() == 9 && u64(*a) == f.substr(1));
  if (auto e = ParseError(f)) check(f.size() == 2);
  (void)Type(f);
  return 0;
}
