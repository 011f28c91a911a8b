/*
 * Compares the text JsonWriter produces byte for byte, along with the JsonNumber and JsonQuote
 * helpers. Calls are chained: Object and Array open a level, End closes the innermost one, and
 * Finish closes whatever is left and adds the line feed. Ready trees and raw text can be put in
 * wherever a value may stand, and the last test shows that the depth of a tree does not use up the
 * stack.
 */
#include "internal/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/json_deep_test.h"

namespace orvane::base {
namespace {

TEST(BaseJson, MembersInTheOrderWrittenAndOneFinalLineFeed) {
  JsonWriter w;
  w.Object()
      .Field("pollSeconds", 2)
      .Field("lan", false)
      .Field("name", "Orvane UPS")
      .Key("alerts")
      .Array()
      .Int(198)
      .Number(242.5)
      .Null()
      .End()
      .Key("empty")
      .Object()
      .End()
      .Field("ratio", 0.5)
      .End();
  // Text is read before Finish on the same writer and shows the document without the final line
  // feed.
  EXPECT_EQ(w.Text(),
            "{\"pollSeconds\":2,\"lan\":false,\"name\":\"Orvane UPS\",\"alerts\":[198,242.5,null],\"empty\":{},"
            "\"ratio\":0.5}");
  EXPECT_EQ(w.Finish(),
            "{\"pollSeconds\":2,\"lan\":false,\"name\":\"Orvane UPS\",\"alerts\":[198,242.5,null],\"empty\":{},"
            "\"ratio\":0.5}\n");
}

TEST(BaseJson, FinishClosesWhatIsOpen) {
  JsonWriter w;
  // Two levels are left open; Finish closes the inner one first, adding "]" and then "}".
  w.Object().Key("a").Array().Int(1);
  EXPECT_EQ(w.Finish(), "{\"a\":[1]}\n");
}

TEST(BaseJson, IndentedAsFilesAskForIt) {
  JsonWriter w(2);
  // On the next line the first End closes "list", the second "none" and the third "protect"; the
  // last two close "empty" and the root.
  w.Object().Field("port", 8765).Key("protect").Object().Field("enabled", true).Key("list").Array().Int(1).Int(2);
  w.End().Key("none").Array().End().End().Key("empty").Object().End().End();
  EXPECT_EQ(w.Finish(),
            "{\n"
            "  \"port\": 8765,\n"
            "  \"protect\": {\n"
            "    \"enabled\": true,\n"
            "    \"list\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"none\": []\n"
            "  },\n"
            "  \"empty\": {}\n"
            "}\n");
}

TEST(BaseJson, ShortestNumbers) {
  struct Case {
    double v;
    const char* text;
  };
  // Exponents begin at 1e21 above and below 0.000001 at the small end. 0.1 + 0.2 needs all its 17
  // digits to read back as the same double, and NaN and infinity become null because JSON has no
  // number for them.
  const Case cases[] = {
      {230.0, "230"},
      {0.5, "0.5"},
      {-12.25, "-12.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-9, "1.5e-9"},
      {1e-300, "1e-300"},
      {0.0, "0"},
      {std::nan(""), "null"},
      {INFINITY, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonNumber(c.v), c.text) << c.text;
  JsonWriter w;
  // The largest uint64 has no exact double, so these digits come out right only if integers are
  // written as integers.
  w.Array().Int(std::numeric_limits<int64_t>::min()).Uint(std::numeric_limits<uint64_t>::max()).Number(-INFINITY);
  EXPECT_EQ(w.Finish(), "[-9223372036854775808,18446744073709551615,null]\n");
}

TEST(BaseJson, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  // The literal "a\xff" is split before "b", since a hex escape takes in every hex digit that
  // follows and b is one. The row with three control bytes needs its length because the last is
  // zero.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"<script>&", "\"\\u003cscript\\u003e\\u0026\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"Tiếng Việt ⚡", "\"Tiếng Việt ⚡\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"a\xff"
       "b",
       "\"a\\ufffdb\""},                              // a byte that is not UTF-8
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},             // cut off: one per byte
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},             // an overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.in), c.out) << c.out;
  JsonWriter w;
  // Keys go through the same escaping as values.
  w.Object().Field("k<\xff", "v").End();
  EXPECT_EQ(w.Finish(), "{\"k\\u003c\\ufffd\":\"v\"}\n");
}

TEST(BaseJson, TreesAndRawText) {
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  // nlohmann reads a braced list as an object only when each element is a pair starting with a
  // string; 2.0 is not such a pair, so this is an array. It is written as 2, without a fraction.
  ordered["a"] = {2.0, "x"};
  ordered["m"] = nullptr;
  // Unlike ordered_json above, this type sorts its keys, so "a" is written before "b" although it
  // was given second.
  nlohmann::json sorted = {{"b", true}, {"a", -3}, {"big", 18446744073709551615ull}};
  sorted["text"] = std::string("bad\xff");  // a tree may hold bytes that are not UTF-8
  JsonWriter w;
  w.Object().Key("ordered").Value(ordered).Key("sorted").Value(sorted).Key("raw").Raw("{\"pre\":1}").End();
  EXPECT_EQ(w.Finish(),
            "{\"ordered\":{\"z\":1,\"a\":[2,\"x\"],\"m\":null},"
            "\"sorted\":{\"a\":-3,\"b\":true,\"big\":18446744073709551615,\"text\":\"bad\\ufffd\"},"
            "\"raw\":{\"pre\":1}}\n");
}

// A tree this program built may nest deeper than outside text may: the writer
// keeps its place on the heap, and resumes each level after its inner one.
TEST(BaseJson, TreesOfAnyDepth) {
  const int levels = 20000;  // megabytes of stack, were each level a call
  nlohmann::json root;
  // Points at the innermost null, which each round replaces with a new level. Two rounds would
  // give [{"a":"end","b":1},0]: the number after the inner value shows that the writer came back
  // to each level.
  nlohmann::json* at = &root;
  std::string head;
  std::vector<std::string> tails;  // innermost last
  for (int i = 0; i < levels; ++i) {
    std::string n = std::to_string(i);
    if (i % 2 == 0) {
      *at = nlohmann::json::array({nullptr, i});
      at = &(*at)[0];
      head += "[";
      tails.push_back("," + n + "]");
    } else {
      *at = nlohmann::json::object({{"a", nullptr}, {"b", i}});
      at = &(*at)["a"];
      head += "{\"a\":";
      tails.push_back(",\"b\":" + n + "}");
    }
  }
  *at = "end";
  std::string want = head + "\"end\"";
  // The innermost level closes first, so the tails are added from last to first.
  for (auto t = tails.rbegin(); t != tails.rend(); ++t) want += *t;
  std::string written;
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    JsonWriter w;
    w.Value(root);
    written = w.Finish();
  }));
  EXPECT_EQ(written, want + "\n");
}

}  // namespace
}  // namespace orvane::base
