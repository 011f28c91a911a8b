/*
 * Reads and writes the DNS messages of the responder. Parse checks lengths before it reads and
 * gives either a complete message or nothing, using ReadName for names, which may be compressed.
 * The builders lay out a header, then a question or records, with names written uncompressed by
 * EncodeName. Numbers travel high byte first.
 */
#include "internal/mdns/wire.h"

#include "internal/base/names.h"

namespace orvane::mdns {

namespace {

// The caller must have checked that at + 1 lies inside m.
uint16_t U16(std::string_view m, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(m[at]) << 8) | static_cast<unsigned char>(m[at + 1]));
}

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
}

void Header(std::string& out, uint16_t id, uint16_t flags, uint16_t qd, uint16_t an) {
  Put16(out, id);
  Put16(out, flags);
  Put16(out, qd);
  Put16(out, an);
  Put16(out, 0);
  Put16(out, 0);
}

void AppendRecord(std::string& out, std::string_view name, uint16_t type, uint16_t cls, uint32_t ttl,
                  const std::string& data) {
  out += EncodeName(name);
  Put16(out, type);
  Put16(out, cls);
  Put32(out, ttl);
  Put16(out, static_cast<uint16_t>(data.size()));
  out += data;
}

// The length 3 is explicit because the data starts with a NUL, which would end a plain literal.
std::string NsecData(std::string_view name) {
  // The name has an A record and nothing else.
  return EncodeName(name) + std::string("\x00\x01\x40", 3);
}

}  // namespace

// The returned next is where the caller goes on reading: after the zero byte, or after the first
// pointer if there is one, since the rest of the name then lies elsewhere.
std::optional<NameAt> ReadName(std::string_view m, size_t pos) {
  std::string name;
  size_t total = 0;
  int jumps = 0;
  size_t after = 0;  // set at the first pointer
  for (;;) {
    if (pos >= m.size()) return std::nullopt;
    auto len = static_cast<unsigned char>(m[pos]);
    if (len == 0) {
      if (jumps == 0) after = pos + 1;
      break;
    }
    if ((len & 0xC0) == 0xC0) {
      // The limit of 8 jumps ends pointer loops.
      if (pos + 1 >= m.size() || ++jumps > 8) return std::nullopt;
      if (jumps == 1) after = pos + 2;
      // The bytes 0xC0 0x0C lead to offset 12.
      pos = (static_cast<size_t>(len & 0x3F) << 8) | static_cast<unsigned char>(m[pos + 1]);
      continue;
    }
    // Lengths 64 to 191 are neither a label nor a pointer.
    if (len > 63 || pos + 1 + len > m.size()) return std::nullopt;
    total += len + 1;
    if (total > 255) return std::nullopt;
    if (!name.empty()) name += '.';
    name += base::Lower(m.substr(pos + 1, len));
    pos += 1 + len;
  }
  return NameAt{name, after};
}

std::optional<Message> Parse(std::string_view m) {
  if (m.size() < 12) return std::nullopt;
  Message msg;
  msg.id = U16(m, 0);
  msg.response = (U16(m, 2) & 0x8000) != 0;
  uint16_t qd = U16(m, 4), an = U16(m, 6);
  if (qd > 32 || an > 64) return std::nullopt;
  size_t pos = 12;
  for (uint16_t i = 0; i < qd; ++i) {
    auto n = ReadName(m, pos);
    if (!n || n->next + 4 > m.size()) return std::nullopt;
    msg.questions.push_back({n->name, U16(m, n->next), U16(m, n->next + 2)});
    pos = n->next + 4;
  }
  for (uint16_t i = 0; i < an; ++i) {
    auto n = ReadName(m, pos);
    // Ten fixed bytes precede the data: type 2, class 2, TTL 4 and length 2, hence the length at p
    // + 8.
    if (!n || n->next + 10 > m.size()) return std::nullopt;
    size_t p = n->next;
    uint16_t type = U16(m, p);
    uint16_t len = U16(m, p + 8);
    if (p + 10 + len > m.size()) return std::nullopt;
    msg.answers.push_back({n->name, type, std::string(m.substr(p + 10, len))});
    pos = p + 10 + len;
  }
  return msg;
}

// "nas.local" becomes 3 nas 5 local 0, 11 bytes in all. Empty labels are skipped, so a trailing
// dot changes nothing. A label must be at most 63 bytes to be read back as one.
std::string EncodeName(std::string_view name) {
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!label.empty()) {
      out += static_cast<char>(label.size());
      out += label;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  out += '\0';
  return out;
}

std::string ProbeMessage(std::string_view name) {
  std::string out;
  Header(out, 0, 0x0000, 1, 0);
  out += EncodeName(name);
  Put16(out, kTypeA);
  Put16(out, 1);
  return out;
}

// Class 0x8001 is class 1 with the top bit, which tells mDNS caches to replace older records.
std::string AnswerMessage(std::string_view name, const std::string& ip, bool a, bool nsec) {
  std::string out;
  Header(out, 0, 0x8400, 0, static_cast<uint16_t>((a ? 1 : 0) + (nsec ? 1 : 0)));
  if (a) AppendRecord(out, name, kTypeA, 0x8001, 120, ip);
  if (nsec) AppendRecord(out, name, kTypeNSEC, 0x8001, 120, NsecData(name));
  return out;
}

// An ordinary resolver matches a reply by id and question, so both are repeated. Class 0x8001 goes
// back as 1, and the TTL is 10 seconds instead of 120.
std::string LegacyReply(uint16_t id, const Question& q, std::string_view name, const std::string& ip) {
  std::string out;
  Header(out, id, 0x8400, 1, 1);
  out += EncodeName(q.name);
  Put16(out, q.qtype);
  Put16(out, static_cast<uint16_t>(q.qclass & 0x7FFF));
  if (q.qtype == kTypeA || q.qtype == kTypeAny) {
    AppendRecord(out, name, kTypeA, 1, 10, ip);
  } else {
    AppendRecord(out, name, kTypeNSEC, 1, 10, NsecData(name));
  }
  return out;
}

}  // namespace orvane::mdns
