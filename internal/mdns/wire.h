// DNS messages as the responder reads and writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mdns {

struct Question {
  std::string name;  // lower case, labels joined by "."
  uint16_t qtype = 0;
  uint16_t qclass = 0;
};

struct Record {
  std::string name;
  uint16_t rtype = 0;
  std::string data;
};

struct Message {
  uint16_t id = 0;
  bool response = false;
  std::vector<Question> questions;
  std::vector<Record> answers;
};

struct NameAt {
  std::string name;
  size_t next = 0;
};

std::optional<NameAt> ReadName(std::string_view msg, size_t pos);
// Malformed messages give nothing.
std::optional<Message> Parse(std::string_view msg);

std::string EncodeName(std::string_view name);
// ip is the IPv4 address in network order as 4 bytes.
std::string ProbeMessage(std::string_view name);
std::string AnswerMessage(std::string_view name, const std::string& ip, bool a, bool nsec);
std::string LegacyReply(uint16_t id, const Question& q, std::string_view name, const std::string& ip);

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeNSEC = 47;
inline constexpr uint16_t kTypeAny = 255;

}  // namespace orvane::mdns
