#include "internal/base/json_read.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::base {
namespace {

TEST(BaseJsonRead, FirstValueAndWholeDocument) {
  struct Case {
    std::string text;
    const char* value;  // dumped by ParseFirstValue, or nullptr when refused
    bool whole;         // ParseValue takes it too (the same value)
  };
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
    if (!c.value) {
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(v->dump(), c.value);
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
  for (const char* bad : {"[1]", "null", "\"x\"", "3", "{", "{} {}", "{\"on\":true} x"})
    EXPECT_FALSE(ParseBody(bad)) << bad;
}

TEST(BaseJsonRead, MembersExactOrCaseBlindNullAbsentUnknownRefused) {
  const std::initializer_list<std::string_view> known = {"pollSeconds", "port", "lan"};
  // Members points into the tree it read, so the trees are kept here.
  std::vector<Json> trees;
  trees.reserve(16);
  auto read = [&](const char* text) { return Members::Read(trees.emplace_back(*ParseFirstValue(text)), known); };

  auto exact = read("{\"pollSeconds\":5,\"lan\":true}");
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact->Get("pollSeconds"), 5);
  EXPECT_TRUE(exact->Has("lan"));
  EXPECT_FALSE(exact->Has("port"));
  EXPECT_EQ(exact->Get("port"), nullptr);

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
  const Json array = Json::array();
  EXPECT_FALSE(Members::Read(array, known));
}

TEST(BaseJsonRead, IntegersMustBeIntegerLiteralsInRange) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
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
    if (c.ok) {
      EXPECT_EQ(*v, c.value);
    }
  }
}

TEST(BaseJsonRead, OtherTypes) {
  EXPECT_EQ(*AsNumber(*ParseFirstValue("2.5")), 2.5);
  EXPECT_EQ(*AsNumber(*ParseFirstValue("7")), 7.0);
  EXPECT_EQ(*AsNumber(*ParseFirstValue("1e3")), 1000.0);
  EXPECT_FALSE(AsNumber(*ParseFirstValue("\"7\"")));
  EXPECT_EQ(*AsString(*ParseFirstValue("\"Điện \\u003c\"")), "Điện <");
  EXPECT_FALSE(AsString(*ParseFirstValue("7")));
  EXPECT_TRUE(*AsBool(*ParseFirstValue("true")));
  EXPECT_FALSE(AsBool(*ParseFirstValue("1")));
  EXPECT_FALSE(AsBool(*ParseFirstValue("\"true\"")));
}

}  // namespace
}  // namespace orvane::base
