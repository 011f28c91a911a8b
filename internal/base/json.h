// The one JSON writer for every document and file: members in the order they
// are written, numbers in shortest form ("230", not "230.0"), "<", ">" and "&"
// as \u003c \u003e \u0026, invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/utf8.h"

namespace orvane::base {

class JsonWriter {
 public:
  // indent 0: compact; else that many spaces a level, as some files ask.
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  JsonWriter& Object();
  JsonWriter& Array();
  JsonWriter& End();  // closes the innermost object or array
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view s);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Number(double v);  // non-finite numbers are written as null
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // A whole value parsed earlier (object members in the tree's own order).
  JsonWriter& Value(const nlohmann::json& v);
  JsonWriter& Value(const nlohmann::ordered_json& v);
  // Already encoded JSON, written as it is.
  JsonWriter& Raw(std::string_view json);

  // key + value in one call.
  JsonWriter& Field(std::string_view key, std::string_view v) { return Key(key).String(v); }
  JsonWriter& Field(std::string_view key, const char* v) { return Key(key).String(v); }
  JsonWriter& Field(std::string_view key, const std::string& v) { return Key(key).String(v); }
  JsonWriter& Field(std::string_view key, bool v) { return Key(key).Bool(v); }
  JsonWriter& Field(std::string_view key, int v) { return Key(key).Int(v); }
  JsonWriter& Field(std::string_view key, long v) { return Key(key).Int(v); }
  JsonWriter& Field(std::string_view key, long long v) { return Key(key).Int(v); }
  JsonWriter& Field(std::string_view key, double v) { return Key(key).Number(v); }

  // The text so far (without the final line feed).
  const std::string& Text() const { return out_; }
  // The finished document with one final line feed.
  std::string Finish();

 private:
  void BeforeValue();
  void NewLine();
  struct Level {
    bool array;
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
  int indent_;
};

// A JSON string literal of s (with the quotes), escaped as the writer does.
std::string JsonQuote(std::string_view s);
// Shortest text of a number as the documents write it.
std::string JsonNumber(double v);

}  // namespace orvane::base
