/*
 * Compares CommandLine's output with exact strings, covering plain, empty, spaced and quoted
 * arguments and non-ASCII text.
 */
#include "internal/winsec/cmdline.h"

#include <gtest/gtest.h>

namespace orvane::winsec {
namespace {

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // For a\"b the single backslash before the quote is doubled and one more escapes the quote, so
  // three stand before it. Arguments without spaces or quotes stay bare.
  const Case cases[] = {
      {{"C:\\Windows\\System32\\shutdown.exe", "/h"}, "C:\\Windows\\System32\\shutdown.exe /h"},
      {{"shutdown.exe", "/s", "/f", "/t", "0", "/c", "Orvane UPS: power failure"},
       "shutdown.exe /s /f /t 0 /c \"Orvane UPS: power failure\""},
      {{"a", ""}, "a \"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\Program Files\\x\\"}, "\"C:\\Program Files\\x\\\\\""},  // a trailing backslash is doubled
      {{"a\\\\b c"}, "\"a\\\\b c\""},                                // inner backslashes stay
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},                                // backslash before a quote
      {{"Điện lưới mất"}, "\"Điện lưới mất\""},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLine(c.args), c.line) << c.line;
}

}  // namespace
}  // namespace orvane::winsec
