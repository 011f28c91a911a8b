/*
 * Parses JSON text into a tree of bounded depth and reads members and plain values out of it,
 * reporting failures as results. The public parse functions share Parse and differ in what they
 * accept around the value. Member and Members hand out pointers into the tree instead of copies,
 * so the tree must outlive them and stay unchanged.
 */
#include "internal/base/json_read.h"

#include <cmath>

#include "internal/base/format.h"
#include "internal/base/names.h"

namespace orvane::base {

namespace {

// The parser's events, handed to the tree builder until the nesting would
// pass the bound: then the parse stops, so no tree deeper than that is ever
// built. nlohmann's parser itself keeps its levels on the heap.
class BoundedBuilder {
 public:
  // false turns off exceptions in the tree builder: it reports an error by returning false.
  explicit BoundedBuilder(Json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  // The depth test comes first, so a refused level never reaches the tree.
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    message_ = e.what();
    // "[json.exception.parse_error.101] parse error at ..." without its tag.
    if (auto close = message_.find("] "); message_.starts_with("[json.exception.") && close != std::string::npos) {
      message_.erase(0, close + 2);
    }
    return dom_.parse_error(at, token, e);
  }

  bool too_deep() const { return too_deep_; }
  const std::string& message() const { return message_; }

 private:
  // Level kMaxJsonDepth still passes and the next one fails. Returning false stops the parse, and
  // the flag lets Parse tell this from a syntax error.
  bool deeper() {
    if (++depth_ <= kMaxJsonDepth) return true;
    too_deep_ = true;
    return false;
  }

  // Writes into the Json given to the constructor, which must therefore outlive the builder.
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::string message_;
};

// strict: the value must be followed by nothing but white space.
Result<Json> Parse(std::string_view text, bool strict) {
  Json result;
  BoundedBuilder sax(result);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, strict);
  } catch (const std::exception&) {
    // An exception leaves no message of its own, so the generic text below may be used.
    ok = false;
  }
  // Tested before ok: a parse stopped for depth is not ok either, and would be reported as plain
  // invalid JSON.
  if (sax.too_deep()) return Fail(Error::New(Format("json: nested deeper than %d levels", kMaxJsonDepth)));
  if (!ok) return Fail(Error::New("json: " + (sax.message().empty() ? "invalid JSON" : sax.message())));
  return result;
}
}  // namespace

// Text after the first value is not examined: "{} rest" gives {}.
Result<Json> ParseFirstValue(std::string_view text) { return Parse(text, false); }

Result<Json> ParseValue(std::string_view text) {
  // The parser takes a NUL byte for the end of the input, so "{}\0{}" would
  // pass as one value; JSON has no place for a raw NUL anywhere.
  if (text.find('\0') != std::string_view::npos) return Fail(Error::New("json: invalid JSON"));
  return Parse(text, true);
}

Result<Json> ParseBody(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  // An empty or blank body counts as an object without members, so callers need no case for it.
  if (i == body.size()) return Json::object();
  auto v = ParseValue(body);
  if (!v) return v;
  if (!v->is_object()) return Fail(Error::New("json: the body is not a JSON object"));
  return v;
}

const Json* Member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  // An exact spelling decides even when it is null: with {"Name":1,"name":null}, asking for "name"
  // gives nullptr and not 1.
  if (auto exact = obj.find(name); exact != obj.end()) {
    found = &*exact;
  } else {
    for (auto it = obj.begin(); it != obj.end() && !found; ++it)
      if (EqualFold(it.key(), name)) found = &*it;
  }
  return found && !found->is_null() ? found : nullptr;
}

Result<Members> Members::Read(const Json& obj, std::initializer_list<std::string_view> known) {
  if (!obj.is_object()) return Fail(Error::New("json: not an object"));
  Members m;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    std::string_view match;
    // The exact pass covers the whole list before letter case is ignored, so known names that
    // differ just in case each get their own key.
    for (auto k : known) {
      if (k == key) {
        match = k;
        break;
      }
    }
    if (match.empty()) {
      for (auto k : known) {
        if (EqualFold(k, key)) {
          match = k;
          break;
        }
      }
    }
    if (match.empty()) return Fail(Error::New("json: unknown field \"" + key + "\""));
    // Null counts as absent, but only after the name check, so an unknown name is refused even
    // with null. A null also does not displace the value of another spelling.
    if (it.value().is_null()) continue;
    // An exact spelling wins over a case-blind one.
    auto found = m.values_.find(match);
    // With "name" known, {"NAME":1,"name":2,"Name":3} gives 2 in whatever order the members come.
    // Between two inexact spellings the first one met stays.
    if (found != m.values_.end() && key != match) continue;
    m.values_[std::string(match)] = &it.value();
  }
  return m;
}

const Json* Members::Get(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : it->second;
}

Result<int64_t> AsInt(const Json& v) {
  // Must come first: is_number_integer is true for unsigned values too, and a value above
  // INT64_MAX would turn negative there. A float such as 1.0 is refused, not rounded.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return Fail(Error::New("json: number out of range"));
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return Fail(Error::New("json: not an integer"));
}

// Integers are taken too; beyond 2^53 the double may not hold them exactly.
Result<double> AsNumber(const Json& v) {
  if (!v.is_number()) return Fail(Error::New("json: not a number"));
  double d = v.get<double>();
  if (!std::isfinite(d)) return Fail(Error::New("json: number out of range"));
  return d;
}

// Gives a copy that does not depend on the tree. Numbers are not turned into text.
Result<std::string> AsString(const Json& v) {
  if (!v.is_string()) return Fail(Error::New("json: not a string"));
  return v.get<std::string>();
}

Result<bool> AsBool(const Json& v) {
  if (!v.is_boolean()) return Fail(Error::New("json: not a boolean"));
  return v.get<bool>();
}

}  // namespace orvane::base
