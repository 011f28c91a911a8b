/*
 * Holds the model table as JSON text and turns it into a shared catalog on first use, through the
 * same Parse and the same checks as any other catalog text.
 */
#include "internal/catalog/catalog.h"

namespace orvane::catalog {

// The extern declaration in the header is what makes this const visible to other files. An entry
// that breaks a rule of Parse costs the whole catalog, not just its own row; for instance, blocks
// and blockAh must both be zero or both be positive.
const std::string_view kBuiltIn = R"([
{"code":"KL650","type":"line-interactive","va":650,"watts":360,"batteryVolts":12,"blocks":1,"blockAh":7},
{"code":"KL1200","type":"line-interactive","va":1200,"watts":720,"batteryVolts":24,"blocks":2,"blockAh":7},
{"code":"KL2000","type":"line-interactive","va":2000,"watts":1200,"batteryVolts":24,"blocks":2,"blockAh":9},
{"code":"KL3000","type":"line-interactive","va":3000,"watts":1800,"batteryVolts":48,"blocks":4,"blockAh":9},
{"code":"KS1000","type":"line-interactive-sine","va":1000,"watts":800,"batteryVolts":24,"blocks":2,"blockAh":7},
{"code":"KS1500","type":"line-interactive-sine","va":1500,"watts":1200,"batteryVolts":24,"blocks":2,"blockAh":9},
{"code":"KS2000","type":"line-interactive-sine","va":2000,"watts":1600,"batteryVolts":36,"blocks":3,"blockAh":9},
{"code":"KS3000","type":"line-interactive-sine","va":3000,"watts":2400,"batteryVolts":48,"blocks":4,"blockAh":9},
{"code":"KO1000S","type":"online","va":1000,"watts":900,"batteryVolts":36,"blocks":3,"blockAh":9},
{"code":"KO2000S","type":"online","va":2000,"watts":1800,"batteryVolts":72,"blocks":6,"blockAh":9},
{"code":"KO3000S","type":"online","va":3000,"watts":2700,"batteryVolts":72,"blocks":6,"blockAh":9},
{"code":"KO1000H","type":"online","va":1000,"watts":900,"batteryVolts":36,"blocks":0,"blockAh":0},
{"code":"KO2000H","type":"online","va":2000,"watts":1800,"batteryVolts":72,"blocks":0,"blockAh":0},
{"code":"KO3000H","type":"online","va":3000,"watts":2700,"batteryVolts":72,"blocks":0,"blockAh":0},
{"code":"KR1000","type":"online","va":1000,"watts":900,"batteryVolts":36,"blocks":0,"blockAh":0},
{"code":"KR2000","type":"online","va":2000,"watts":2000,"batteryVolts":72,"blocks":0,"blockAh":0},
{"code":"KR3000","type":"online","va":3000,"watts":2700,"batteryVolts":72,"blocks":0,"blockAh":0}
]
)";

// The local static is initialized once, even when several threads make the first call, and the
// reference stays valid until program exit. A failed parse leaves an empty catalog without
// reporting the error.
const Catalog& Models() {
  static const Catalog built = [] {
    auto parsed = Parse(kBuiltIn);
    return parsed ? std::move(*parsed) : Catalog();
  }();
  return built;
}

}  // namespace orvane::catalog
