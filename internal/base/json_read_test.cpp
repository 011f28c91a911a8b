/*
 * Checks the path from outside text to typed values, mostly as tables whose rows pair a text with
 * what must come of it. The parsing functions come first, with the nesting bound they share, then
 * the matching of members against known names, then the typed reads of single values. A refused
 * text yields an error rather than a tree, so the tests check a result before they look inside it,
 * except where the text is known to parse.
 */
#include "internal/base/json_read.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/json_deep_test.h"

namespace orvane::base {
namespace {

using jsontest::Nest;
using jsontest::NestedJson;

// ParseFirstValue and ParseValue run on the same texts to show where they part: "7 8" gives 7 from
// the first and an error from the second.
TEST(BaseJsonRead, FirstValueAndWholeDocument) {
  struct Case {
    std::string text;
    const char* value;  // dumped by ParseFirstValue, or nullptr when refused
    bool whole;         // ParseValue takes it too (the same value)
  };
  // Rows with a zero byte pass a length to std::string, because a plain literal would end at that
  // byte: 3 keeps "{}" and the zero, 5 keeps the second "{}" as well.
  const Case cases[] = {
      {"{\"a\":1}", "{\"a\":1}", true},
      {" \r\n\t{\"a\":1} \r\n\t", "{\"a\":1}", true},
      {"  {\"a\":1} trailing words", "{\"a\":1}", false},
      {"[1] [2]", "[1]", false},
      {"{\"a\":1}{\"a\":2}", "{\"a\":1}", false},
      {"{} {}", "{}", false},
      {"{}\v", "{}", false},  // not JSON white space
      {std::string("{}\0", 3), "{}", false},
      {std::string("{}\0{}", 5), "{}", false},
      {"7", "7", true},
      {"7 8", "7", false},
      {"", nullptr, false},
      {"   ", nullptr, false},
      {"{", nullptr, false},
      {"{\"a\":}", nullptr, false},
      {"{'a':1}", nullptr, false},
      {"\"\xff\"", nullptr, false},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseFirstValue(c.text);
    auto whole = ParseValue(c.text);
    EXPECT_EQ(whole.has_value(), c.whole);
    // A text without a first value has no whole value either, which the check above has covered;
    // there is nothing to dump, so the row ends here.
    if (!c.value) {
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(v->dump(), c.value);
    // Tests the result rather than c.whole, so that a row whose expectation failed above does not
    // read a value out of an error.
    if (whole) {
      EXPECT_EQ(whole->dump(), c.value);
    }
  }
}

TEST(BaseJsonRead, BodyIsAnObjectOrEmpty) {
  for (const char* empty : {"", " \r\n\t"}) {
    auto v = ParseBody(empty);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->is_object());
    EXPECT_TRUE(v->empty());
  }
  EXPECT_EQ(ParseBody("{\"on\":true}")->dump(), "{\"on\":true}");
  // "null" is valid JSON yet not an object, so unlike an empty body it is refused; "{} {}" fails
  // although its first value alone would do.
  for (const char* bad : {"[1]", "null", "\"x\"", "3", "{", "{} {}", "{\"on\":true} x"})
    EXPECT_FALSE(ParseBody(bad)) << bad;
}

TEST(BaseJsonRead, MembersExactOrCaseBlindNullAbsentUnknownRefused) {
  // A named list keeps its backing array alive as long as the variable, so each call of the lambda
  // below can use it.
  const std::initializer_list<std::string_view> known = {"pollSeconds", "port", "lan"};
  // Members points into the tree it read, so the trees are kept here.
  std::vector<Json> trees;
  // Reserved ahead so that no later emplace_back moves the trees already read; seven texts are
  // read below, well under 16.
  trees.reserve(16);
  // emplace_back returns a reference to the stored tree, which picks the const Json& overload of
  // Read; passing the parsed temporary itself would pick the deleted one. The parse result is used
  // unchecked, so each text given here must be valid JSON.
  auto read = [&](const char* text) { return Members::Read(trees.emplace_back(*ParseFirstValue(text)), known); };

  auto exact = read("{\"pollSeconds\":5,\"lan\":true}");
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact->Get("pollSeconds"), 5);
  EXPECT_TRUE(exact->Has("lan"));
  EXPECT_FALSE(exact->Has("port"));
  EXPECT_EQ(exact->Get("port"), nullptr);

  // Get is asked by the known spelling, not by the one in the text: "POLLSECONDS" is found as
  // "pollSeconds".
  auto folded = read("{\"POLLSECONDS\":7,\"Port\":8770}");
  ASSERT_TRUE(folded);
  EXPECT_EQ(*folded->Get("pollSeconds"), 7);
  EXPECT_EQ(*folded->Get("port"), 8770);

  // The exact spelling wins over a case-blind one, in either order.
  for (const char* both : {"{\"PollSeconds\":1,\"pollSeconds\":2}", "{\"pollSeconds\":2,\"PollSeconds\":1}"}) {
    auto m = read(both);
    ASSERT_TRUE(m) << both;
    EXPECT_EQ(*m->Get("pollSeconds"), 2) << both;
  }

  auto nulls = read("{\"port\":null,\"lan\":null}");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->Has("port"));
  EXPECT_FALSE(nulls->Has("lan"));

  auto unknown = read("{\"port\":1,\"extra\":2}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "json: unknown field \"extra\"");
  EXPECT_FALSE(read("{\"extra\":null}"));  // even a null unknown member refuses
  // A named value, since a temporary would select the deleted overload and not compile.
  const Json array = Json::array();
  EXPECT_FALSE(Members::Read(array, known));
}

TEST(BaseJsonRead, NestingPastTheBoundIsRefusedBeforeATreeIsBuilt) {
  const std::string tooDeep = Format("json: nested deeper than %d levels", kMaxJsonDepth);
  // Brackets inside strings, escaped quotes included, are no nesting.
  std::string brackets = "\"\\\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"";
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  std::vector<Case> cases;
  for (Nest kind : {Nest::Arrays, Nest::Objects}) {
    std::string k = kind == Nest::Arrays ? "arrays " : "objects ";
    cases.push_back({k + "at the bound", NestedJson(kMaxJsonDepth, kind), true});
    // The enclosing object is a level too: 1 + 31 makes 32, just allowed, while 1 + 32 in the row
    // after next makes 33 and is refused.
    cases.push_back({k + "in a member, at the bound", "{\"x\":" + NestedJson(kMaxJsonDepth - 1, kind) + "}", true});
    cases.push_back({k + "one past the bound", NestedJson(kMaxJsonDepth + 1, kind), false});
    cases.push_back({k + "in a member, one past", "{\"x\":" + NestedJson(kMaxJsonDepth, kind) + "}", false});
    cases.push_back({k + "far past the bound", NestedJson(jsontest::kFarTooDeep, kind), false});
    // Only opened: the text ends long before its levels close.
    std::string opened;
    // This text is also broken JSON, but the error expected is the one for depth: the bound has to
    // stop the parser before it reaches the missing end.
    for (int i = 0; i < jsontest::kFarTooDeep; ++i) opened += kind == Nest::Arrays ? "[" : "{\"a\":";
    cases.push_back({k + "far past, never closed", opened, false});
  }
  // Depth is counted down again as levels close: many siblings at the bound.
  std::string siblings = "[";
  // Each sibling has 31 levels inside the outer array, 32 in all. A count that never went down
  // would pass the bound at the second of the 50.
  for (int i = 0; i < 50; ++i) siblings += (i ? "," : "") + NestedJson(kMaxJsonDepth - 1, Nest::Arrays);
  cases.push_back({"siblings at the bound", siblings + "]", true});
  // The object, the array and 30 nested objects make exactly 32 levels, so a single bracket
  // counted from inside the string would tip this row over the bound.
  cases.push_back(
      {"brackets in strings", "{\"x\":[" + brackets + "," + NestedJson(kMaxJsonDepth - 2, Nest::Objects) + "]}", true});

  // A failed ASSERT inside the lambda leaves only the lambda: the remaining cases are skipped, but
  // the test function itself goes on.
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto whole = ParseValue(c.text);
      auto first = ParseFirstValue(c.text);
      auto body = ParseBody(c.text);
      if (!c.ok) {
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().Text(), tooDeep);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().Text(), tooDeep);
        EXPECT_FALSE(body);
        continue;
      }
      ASSERT_TRUE(whole) << whole.error().Text();
      ASSERT_TRUE(first) << first.error().Text();
      // ParseBody adds the demand for an object, so arrays at the bound pass the other two parsers
      // and are refused here.
      EXPECT_EQ(body.has_value(), whole->is_object());
      // What callers do with a tree, each recursing once per level.
      Json copy = *whole;
      EXPECT_EQ(copy, *first);
      // Json::parse applies no depth bound of its own; it is reached only for the rows that are
      // within the bound.
      EXPECT_EQ(copy.dump(), Json::parse(c.text).dump());
      JsonWriter w;
      w.Value(copy);
      // Finish ends its text with a line feed, which ParseValue accepts as white space after the
      // value.
      EXPECT_EQ(*ParseValue(w.Finish()), copy);
    }
  }));
}

TEST(BaseJsonRead, BrokenTextNamesWhereItBroke) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"{\"a\":}",
       "json: parse error at line 1, column 6: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal"},
      {"{\"a\":1,\n}",
       "json: parse error at line 2, column 1: syntax error while parsing object key - unexpected "
       "'}'; expected string literal"},
      {"",
       "json: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {std::string("{}\0{}", 5), "json: invalid JSON"},
  };
  for (const auto& c : cases) {
    auto v = ParseValue(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().Text(), c.error);
  }
}

TEST(BaseJsonRead, IntegersMustBeIntegerLiteralsInRange) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // 9223372036854775808 is one past INT64_MAX; nlohmann still holds it as an unsigned integer, so
  // being an integer is not enough and the range must be checked. 18446744073709551616 is past
  // uint64 too and becomes a floating-point value, as does the number one below INT64_MIN.
  const Case cases[] = {
      {"5", true, 5},
      {"-5", true, -5},
      {"0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"2.0", false, 0},
      {"1e3", false, 0},
      {"2.5", false, 0},
      {"\"5\"", false, 0},
      {"true", false, 0},
      {"null", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = AsInt(*ParseFirstValue(c.text));
    ASSERT_EQ(v.has_value(), c.ok);
    // Refused rows carry a 0 only to fill the field; it is not compared.
    if (c.ok) {
      EXPECT_EQ(*v, c.value);
    }
  }
}

TEST(BaseJsonRead, OtherTypes) {
  EXPECT_EQ(*AsNumber(*ParseFirstValue("2.5")), 2.5);
  // An integer literal is a number too and widens to double, while AsInt refuses the opposite
  // case, 2.0.
  EXPECT_EQ(*AsNumber(*ParseFirstValue("7")), 7.0);
  EXPECT_EQ(*AsNumber(*ParseFirstValue("1e3")), 1000.0);
  EXPECT_FALSE(AsNumber(*ParseFirstValue("\"7\"")));
  EXPECT_EQ(*AsString(*ParseFirstValue("\"Điện \\u003c\"")), "Điện <");
  EXPECT_FALSE(AsString(*ParseFirstValue("7")));
  EXPECT_TRUE(*AsBool(*ParseFirstValue("true")));
  // Neither 1 nor the text "true" is converted: only a JSON boolean will do.
  EXPECT_FALSE(AsBool(*ParseFirstValue("1")));
  EXPECT_FALSE(AsBool(*ParseFirstValue("\"true\"")));
}

}  // namespace
}  // namespace orvane::base
