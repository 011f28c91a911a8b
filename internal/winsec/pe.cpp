/*
 * Reads PE headers out of a byte string, with bounds checked ahead of the reads. OptionalHeader
 * follows the offset stored at byte 60 to the signature, and CertificateTable builds on its
 * result.
 */
#include "internal/winsec/pe.h"

namespace orvane::winsec {

uint32_t LittleEndian(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

namespace {

uint32_t get(std::string_view b, size_t at, int n) { return LittleEndian(b, at, n); }

}  // namespace

std::optional<PeHeader> OptionalHeader(std::string_view b) {
  if (b.size() < 64 || b.substr(0, 2) != "MZ") return std::nullopt;
  // Held in 64 bits so that sig + 24 cannot wrap for an offset near 4 GiB.
  const uint64_t sig = get(b, 60, 4);
  if (sig + 24 > b.size() || b.substr(sig, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  const uint64_t size = get(b, sig + 20, 2);
  const uint64_t opt = sig + 24;
  if (size < 70 || opt + size > b.size()) return std::nullopt;
  const uint32_t magic = get(b, opt, 2);
  if (magic != 0x10B && magic != 0x20B) return std::nullopt;
  return PeHeader{opt, size, magic == 0x10B ? size_t{96} : size_t{112}};
}

std::optional<CertTable> CertificateTable(std::string_view b) {
  auto h = OptionalHeader(b);
  // The entry exists when the header is long enough for five entries and
  // counts them.
  if (!h || h->dirs + 40 > h->size || get(b, h->opt + h->dirs - 4, 4) < 5) return std::nullopt;
  // Entries are 8 bytes, so the fifth starts at 32: opt + 144 for PE32+.
  const size_t at = h->opt + h->dirs + 32;
  return CertTable{get(b, at, 4), get(b, at + 4, 4)};
}

}  // namespace orvane::winsec
