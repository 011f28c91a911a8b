/*
 * Checks the trip of a delivery error into a base::Error and back, and the removal of a bot token
 * from error texts. Errors made elsewhere must come out as temporary network errors. The token
 * test takes its first error from a real HttpClient call, so it covers a request error as well as
 * plain texts.
 */
#include "internal/notify/delivery_error.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/base/http_client.h"

namespace orvane::notify {
namespace {

TEST(DeliveryError, TextAndFieldsSurviveWrapping) {
  Error flood(CodeFlood, true, "429 Too Many Requests", std::chrono::seconds(7));
  EXPECT_EQ(flood.Text(), "flood: 429 Too Many Requests");
  EXPECT_EQ(Error(CodeTimeout, true).Text(), "timeout");
  EXPECT_EQ(Error().Text(), "<nil>");
  EXPECT_FALSE(Error());

  // Errorf adds a layer above the error that AsBase made, so AsError has to search the causes
  // rather than look at the top alone.
  base::Error wrapped = base::Errorf("test on %s: %w", "telegram", flood.AsBase());
  EXPECT_EQ(wrapped.Text(), "test on telegram: flood: 429 Too Many Requests");
  EXPECT_EQ(AsError(wrapped), flood);
  EXPECT_EQ(Code(wrapped), "flood");
  // A detail that looks like a field separator stays whole.
  Error odd(CodeRejected, false, "a: b: true");
  EXPECT_EQ(AsError(odd.AsBase()), odd);
  // A mail error's step and the server's reply come back too.
  Error refused(CodeRejected, false, "554 5.3.2 no");
  refused.Step = std::string(StepGreeting);
  refused.Reply = "554 5.3.2 no";
  EXPECT_EQ(AsError(base::Errorf("test: %w", refused.AsBase())), refused);
}

TEST(DeliveryError, OtherErrorsAreTemporaryNetworkErrors) {
  Error e = AsError(base::Error::New("dial tcp: connection refused"));
  EXPECT_EQ(e, Error(CodeNetwork, true, "dial tcp: connection refused"));
  // No error must stay no error in both directions, instead of becoming a network failure with an
  // empty detail.
  EXPECT_FALSE(AsError(base::Error()));
  EXPECT_EQ(Code(base::Error()), "");
  EXPECT_FALSE(Error().AsBase());
}

TEST(DeliveryError, ScrubDropsTheAddressAndTheToken) {
  const std::string token = "123:SECRET";
  base::HttpClient client;
  auto r = client.Do(base::Context::Background(), [&] {
    base::HttpRequest q;
    q.Method = "POST";
    // The space in the host makes the request fail while its address is parsed, so no server is
    // needed.
    q.URL = "http://exa mple/bot" + token + "/getMe";
    return q;
  }());
  ASSERT_FALSE(r.has_value());
  // Guards the check below: without the token in the raw text, its absence after Scrub would prove
  // nothing.
  ASSERT_NE(r.error().Text().find(token), std::string::npos);
  std::string s = Scrub(r.error(), token);
  EXPECT_EQ(s.find(token), std::string::npos) << s;
  EXPECT_TRUE(s.starts_with("parse: ")) << s;

  EXPECT_EQ(Scrub(base::Error::New("bad 123:SECRET and 123:SECRET"), token), "bad *** and ***");
  EXPECT_EQ(Scrub(base::Error::New("no token here"), ""), "no token here");
}

}  // namespace
}  // namespace orvane::notify
