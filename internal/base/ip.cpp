/*
 * Turns address text or four raw bytes into the 16-byte IP, and sorts the result into loopback or
 * private ranges. ParseIP tries the dotted form first and the colon form second. Both routes leave
 * an IPv4 address behind the same twelve-byte prefix, so the range checks look at the bytes and
 * not at the v4 flag.
 */
#include "internal/base/ip.h"

#include <cstring>
#include <vector>

#include "internal/base/encoding.h"

namespace orvane::base {

namespace {

bool ParseV4(std::string_view s, uint8_t out[4]) {
  int part = 0;
  size_t i = 0;
  while (part < 4) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    size_t start = i;
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      // Checked at each digit, so v stays at most 2559 and a long run of digits cannot overflow
      // the int.
      if (v > 255) return false;
      ++i;
    }
    if (i - start > 1 && s[start] == '0') return false;  // no leading zeros
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  // Text left over after the fourth part refuses the literal, as in "1.2.3.4.5".
  return i == s.size();
}

// Groups are packed from the front as they are read; those after "::" move to the end once their
// number is known. On false, out may be partly written.
bool ParseV6(std::string_view s, uint8_t out[16]) {
  std::memset(out, 0, 16);
  int n = 0;     // bytes written
  int gap = -1;  // where "::" stands, in bytes
  size_t i = 0;
  if (s.starts_with("::")) {
    gap = 0;
    i = 2;
    if (i == s.size()) return true;
  } else if (s.starts_with(":")) {
    return false;
  }
  while (i < s.size()) {
    if (n == 16) return false;
    // An IPv4 tail takes the last four bytes.
    size_t end = s.find(':', i);
    std::string_view group = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      // Past byte 12 the four bytes would run over the end of out.
      if (n > 12) return false;
      if (!ParseV4(group, out + n)) return false;
      n += 4;
      i = s.size();
      break;
    }
    // At most four hex digits keep v within the two bytes written below. The empty test catches a
    // third colon, as in "1:::2".
    if (group.empty() || group.size() > 4) return false;
    int v = 0;
    for (char c : group) {
      int h = HexDigit(c);
      if (h < 0) return false;
      v = v * 16 + h;
    }
    out[n++] = static_cast<uint8_t>(v >> 8);
    out[n++] = static_cast<uint8_t>(v & 0xff);
    i += group.size();
    if (i == s.size()) break;
    // s[i] == ':'
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (gap >= 0) return false;  // a second "::"
      gap = n;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a trailing single ':'
    }
  }
  if (gap < 0) return n == 16;
  if (n == 16) return false;  // "::" must stand for at least one group
  int tail = n - gap;
  // For "fe80::1" n is 4 and gap 2, so tail is 2: bytes 2..3 move to 14..15, then bytes 2..13 are
  // zeroed. A long tail overlaps its target, hence memmove.
  std::memmove(out + 16 - tail, out + gap, tail);
  std::memset(out + gap, 0, 16 - tail - gap);
  return true;
}

}  // namespace

namespace {

const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

bool IP::IsLoopback() const {
  if (std::memcmp(bytes.data(), kMapped, 12) == 0) return bytes[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[15] == 1;
}

bool IP::IsPrivateV4() const {
  if (std::memcmp(bytes.data(), kMapped, 12) != 0) return false;
  const uint8_t a = bytes[12], b = bytes[13];
  // The mask keeps the second byte's high half: 16..31 give 16, while 32 gives 32.
  return a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168);
}

IP IPv4(const void* bytes) {
  IP ip;
  ip.bytes[10] = 0xff;
  ip.bytes[11] = 0xff;
  std::memcpy(ip.bytes.data() + 12, bytes, 4);
  ip.v4 = true;
  return ip;
}

std::optional<IP> ParseIP(std::string_view text) {
  IP ip;
  uint8_t v4[4];
  if (ParseV4(text, v4)) return IPv4(v4);
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  if (!ParseV6(text, ip.bytes.data())) return std::nullopt;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  ip.v4 = std::memcmp(ip.bytes.data(), kMapped, 12) == 0;
  return ip;
}

}  // namespace orvane::base
