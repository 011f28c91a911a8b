/*
 * Reads a whole held file through the Rewind and Read that each platform's class supplies.
 */
#include "internal/winsec/held.h"

namespace orvane::winsec {

base::Result<std::string> HeldFile::ReadAll() {
  if (auto err = Rewind()) return base::Fail(err);
  std::string out;
  char buf[65536];
  for (;;) {
    auto got = Read(buf, sizeof buf);
    if (!got) return base::Fail(got.error());
    // Read may return less than asked, so only 0 ends the loop.
    if (*got == 0) return out;
    out.append(buf, *got);
  }
}

}  // namespace orvane::winsec
