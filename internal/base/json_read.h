// Reading JSON from outside: request bodies and stored files.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace orvane::base {

using Json = nlohmann::json;

// Parses the first JSON value of text; what follows it is not looked at.
Result<Json> ParseFirstValue(std::string_view text);

// Parses text that holds one JSON value and nothing after it but white
// space: a second value or trailing text is not the document it claims to be.
Result<Json> ParseValue(std::string_view text);

// Parses a request body: one value, which must be an object, and only white
// space after it; an empty body (or only white space) counts as an empty
// object.
Result<Json> ParseBody(std::string_view body);

// The member of obj named exactly name, or else one differing only in letter
// case; nullptr when there is none, when its value is null, or when obj is
// not an object.
const Json* Member(const Json& obj, std::string_view name);

// The members of one object, matched against the known names: exactly, or
// else ignoring letter case; a member whose value is null counts as absent;
// a member matching no known name refuses the whole object.
class Members {
 public:
  // Keeps pointers into obj, which must outlive the Members.
  static Result<Members> Read(const Json& obj, std::initializer_list<std::string_view> known);
  static Result<Members> Read(Json&& obj, std::initializer_list<std::string_view> known) = delete;
  // The value of a known member, or nullptr when absent or null.
  const Json* Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name) != nullptr; }

 private:
  std::map<std::string, const Json*, std::less<>> values_;
};

// Typed reads; integers must be integer literals within range (2.0 and 1e3
// are refused, as is a number beyond int64).
Result<int64_t> AsInt(const Json& v);
Result<double> AsNumber(const Json& v);
Result<std::string> AsString(const Json& v);
Result<bool> AsBool(const Json& v);

}  // namespace orvane::base
