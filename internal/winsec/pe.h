// The headers of a Windows program file (PE), as far as the installer and
// the signature check read them: where the optional header and its data
// directory are, and the certificate table's entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::winsec {

struct PeHeader {
  size_t opt = 0;   // offset of the optional header
  size_t size = 0;  // its size
  size_t dirs = 0;  // offset of the data directory within it
};
// The optional header of the program whose first bytes are given; nothing
// when they are not (or not all) of a 32- or 64-bit program's headers.
std::optional<PeHeader> OptionalHeader(std::string_view bytes);

// The certificate table's entry (the fifth of the data directory): where an
// Authenticode signature would be.
struct CertTable {
  uint32_t offset = 0;
  uint32_t size = 0;
};
// Nothing when the headers hold no such entry.
std::optional<CertTable> CertificateTable(std::string_view bytes);

// The little-endian number of n bytes (1 to 4) at the offset, which the
// caller has checked to lie within the bytes.
uint32_t LittleEndian(std::string_view bytes, size_t at, int n);

}  // namespace orvane::winsec
