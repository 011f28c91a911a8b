/*
 * Builds JSON text in one string, with commas and line breaks worked out from a stack of open
 * levels. Key writes the separator for an object member and raises a flag, so that the value after
 * it adds none; array elements get theirs from BeforeValue. Whole trees go through the same public
 * calls as single values. The order of calls is not checked: inside an object the caller must
 * write a Key before each value.
 */
#include "internal/base/json.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace orvane::base {

namespace {

// ASCII is handled byte by byte, the rest one decoded rune at a time. The loop moves on by the
// rune's size, so DecodeRune must report at least 1 for invalid input too.
void AppendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      // They break JavaScript string literals.
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
}

// Writes v, or opens it when it is an array or an object: then it returns
// true and the caller writes the members.
template <typename J>
bool WriteOrOpen(JsonWriter& w, const J& v) {
  // Signed and unsigned integers take separate routes, so values above INT64_MAX keep their
  // digits.
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      w.Object();
      return true;
    case nlohmann::json::value_t::array:
      w.Array();
      return true;
    case nlohmann::json::value_t::string:
      w.String(v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      w.Bool(v.template get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      w.Int(v.template get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      w.Uint(v.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      w.Number(v.template get<double>());
      break;
    default:
      w.Null();
  }
  return false;
}

// The levels open so far are kept on the heap, not on the stack, so a tree
// of any depth is written.
template <typename J>
void WriteTree(JsonWriter& w, const J& root) {
  // Holds iterators into the tree, which must not change during the walk.
  struct Open {
    typename J::const_iterator at, end;
    bool object;
  };
  std::vector<Open> open;
  // A root that is neither array nor object is already written in full here, and the loop does not
  // run.
  if (WriteOrOpen(w, root)) open.push_back({root.cbegin(), root.cend(), root.is_object()});
  while (!open.empty()) {
    Open& top = open.back();
    if (top.at == top.end) {
      w.End();
      open.pop_back();
      continue;
    }
    // Advance before going down: the push_back below may move the vector's storage and leave top
    // dangling, and the parent must resume at its next member.
    auto it = top.at++;
    if (top.object) w.Key(it.key());
    const J& v = *it;
    if (WriteOrOpen(w, v)) open.push_back({v.cbegin(), v.cend(), v.is_object()});
  }
}

}  // namespace

std::string JsonQuote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  // Also catches negative zero, which compares equal to 0 and would otherwise print as "-0".
  if (v == 0) return "0";
  char buf[64];
  double a = std::fabs(v);
  // Plain digits in the usual range, exponent form far out, like JavaScript.
  bool sci = a < 1e-6 || a >= 1e21;
  // Without a precision to_chars gives the shortest digits that read back as the same double. The
  // fixed form stays below 1e21, so it fits buf easily.
  auto r = std::to_chars(buf, buf + sizeof buf, v, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (sci) {
    // "1e-07" -> "1e-7"
    auto e = s.find('e');
    // e + 2 is the first exponent digit, after the sign. to_chars writes at least two digits, so
    // at most one zero leads; "1e+21" stays as it is.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
  }
  return s;
}

void JsonWriter::NewLine() {
  if (indent_ <= 0) return;
  out_ += '\n';
  // The depth is read from the stack, so callers must push or pop before they ask for the line.
  out_.append(stack_.size() * static_cast<size_t>(indent_), ' ');
}

void JsonWriter::BeforeValue() {
  // Key has already placed the comma and the line break; the flag serves one value and is then
  // cleared.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!stack_.empty()) {
    if (!stack_.back().empty) out_ += ',';
    stack_.back().empty = false;
    NewLine();
  }
}

JsonWriter& JsonWriter::Object() {
  BeforeValue();
  out_ += '{';
  stack_.push_back({false});
  return *this;
}

JsonWriter& JsonWriter::Array() {
  BeforeValue();
  out_ += '[';
  stack_.push_back({true});
  return *this;
}

JsonWriter& JsonWriter::End() {
  // An End with nothing open is ignored.
  if (stack_.empty()) return *this;
  Level l = stack_.back();
  stack_.pop_back();
  // The level is popped first, so the bracket lines up with the line that opened it. An empty
  // level gets no break and stays "{}" or "[]".
  if (!l.empty) NewLine();
  out_ += l.array ? ']' : '}';
  return *this;
}

// Marks the level as non-empty itself, since BeforeValue returns early for the value that follows.
// Repeated keys are written as given.
JsonWriter& JsonWriter::Key(std::string_view key) {
  if (!stack_.empty()) {
    if (!stack_.back().empty) out_ += ',';
    stack_.back().empty = false;
    NewLine();
  }
  AppendQuoted(out_, key);
  out_ += indent_ > 0 ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::Number(double v) {
  BeforeValue();
  out_ += JsonNumber(v);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

// The text is not checked, so it must be one complete JSON value. Its own line breaks are not
// indented to the current level.
JsonWriter& JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  out_ += json;
  return *this;
}

JsonWriter& JsonWriter::Value(const nlohmann::json& v) {
  WriteTree(*this, v);
  return *this;
}

JsonWriter& JsonWriter::Value(const nlohmann::ordered_json& v) {
  WriteTree(*this, v);
  return *this;
}

std::string JsonWriter::Finish() {
  while (!stack_.empty()) End();
  std::string out = std::move(out_);
  out += '\n';
  // A moved-from string has no specified content; clearing it makes Text() empty afterwards.
  out_.clear();
  return out;
}

}  // namespace orvane::base
