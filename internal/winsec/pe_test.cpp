/*
 * Checks CertificateTable against headers built in memory. Headers lays out the smallest program
 * the parser accepts with eight directory slots, and the table of cases varies or damages that
 * layout and states what must be found.
 */
#include "internal/winsec/pe.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::winsec {
namespace {

// The headers of a program: PE32+ (or PE32), with `entries` directory
// entries and the certificate table's entry as given.
std::string Headers(bool plus, uint32_t entries, uint32_t offset, uint32_t size) {
  // The signature sits at 64 and takes 24 bytes with the file header, so the optional header
  // starts at 88.
  const size_t opt = 64 + 24, dirs = plus ? 112 : 96;
  std::string b(opt + dirs + 16 * 8, '\0');
  b[0] = 'M', b[1] = 'Z';
  b[60] = 64;
  b.replace(64, 4, std::string("PE\0\0", 4));
  // At most 112 + 128 = 240, so the low byte is enough; the parser reads it back as unsigned.
  b[84] = static_cast<char>(dirs + 16 * 8);  // the optional header's size
  b[opt] = 0x0B, b[opt + 1] = plus ? 0x02 : 0x01;
  b[opt + dirs - 4] = static_cast<char>(entries);
  for (int i = 0; i < 4; ++i) {
    b[opt + dirs + 32 + i] = static_cast<char>((offset >> (8 * i)) & 0xff);
    b[opt + dirs + 36 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  }
  return b;
}

TEST(CertificateTable, ReadFromEitherKindOfProgram) {
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    uint32_t offset, size;
  } cases[] = {
      {"64-bit, signed", Headers(true, 16, 0x2000, 0x5a8), true, 0x2000, 0x5a8},
      {"32-bit, signed", Headers(false, 16, 0x1800, 0x10), true, 0x1800, 0x10},
      {"unsigned", Headers(true, 16, 0, 0), true, 0, 0},
      {"four entries: none for certificates", Headers(true, 4, 0x2000, 0x5a8), false, 0, 0},
      {"not a program", "hello, this is no program at all, but long enough to be read as one.....", false, 0, 0},
      {"cut inside the optional header", Headers(true, 16, 1, 1).substr(0, 150), false, 0, 0},
      {"a ROM image",
       [] {
         std::string b = Headers(true, 16, 1, 1);
         // Turns the magic into 0x107, which matches neither accepted kind although the sizes
         // still fit.
         b[64 + 24 + 1] = 0x01, b[64 + 24] = 0x07;
         return b;
       }(),
       false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = CertificateTable(c.bytes);
    ASSERT_EQ(t.has_value(), c.found);
    if (!t) continue;
    EXPECT_EQ(t->offset, c.offset);
    EXPECT_EQ(t->size, c.size);
  }
}

}  // namespace
}  // namespace orvane::winsec
