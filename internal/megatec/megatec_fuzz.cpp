// Feeds arbitrary bytes to the three reply parsers. Beyond not crashing, a
// parse either fails with ErrMalformed or yields only finite figures (an
// unreported field holding 0), and a reply starting with "#" always gives an
// Info.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/base/json.h"
#include "internal/megatec/megatec.h"

using namespace orvane;

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
bool figure(double v) { return std::isfinite(v); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto s = megatec::ParseStatus(in);
  if (s) {
    check(figure(s->InputVoltage) && figure(s->InputFaultVoltage) && figure(s->OutputVoltage) && figure(s->Frequency) &&
          figure(s->BatteryVoltage) && figure(s->Temperature));
    check(s->Reported(megatec::FieldLoadPercent) || s->LoadPercent == 0);
    check((s->Unreported.Bits() & 0x80) == 0);
    base::JsonWriter w;
    s->WriteJson(w);
    check(w.Text().find("null") == std::string::npos);
  } else {
    check(base::Is(s.error(), megatec::ErrMalformed));
  }

  auto r = megatec::ParseRating(in);
  if (r) {
    for (double v : {r->Voltage, r->Current, r->BatteryVoltage, r->Frequency}) check(figure(v));
  } else {
    check(base::Is(r.error(), megatec::ErrMalformed));
  }

  auto i = megatec::ParseInfo(in);
  if (i) {
    check(i->Company.size() <= 15 && i->Model.size() <= 10 && i->Version.size() <= 10);
    base::JsonWriter w;
    i->WriteJson(w);
    check(base::IsValidUTF8(w.Text()));
  } else {
    check(base::Is(i.error(), megatec::ErrMalformed));
    check(in.empty() || in[0] != '#');
  }
  return 0;
}
