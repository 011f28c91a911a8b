/*
 * Carries a classified delivery error through the general base::Error type and back. AsBase packs
 * the fields as texts into the causes of one error, behind a private mark, and Find looks for that
 * mark through any wrapping, so AsError can restore the fields or fall back to a temporary network
 * error. CauseCode and Scrub help turn failed connections and requests into a code and a detail.
 */
#include "internal/notify/delivery_error.h"

#include "internal/base/context.h"
#include "internal/base/http_client.h"
#include "internal/base/net_errors.h"

namespace orvane::notify {

namespace {

// A base::Error made by AsBase carries its fields as causes behind this mark.
const base::Error kDeliveryMark = base::Error::New("notify: delivery error");

// Searches depth first and returns the first match. The indexes must follow the order in which
// AsBase lists the causes: the mark at 0, then Code, Temporary, RetryAfter, Detail, Step and Reply
// at 1 to 6.
std::optional<Error> Find(const base::Error& err) {
  if (!err) return std::nullopt;
  const auto& c = err.Causes();
  if (c.size() == 7 && c[0].SameAs(kDeliveryMark)) {
    Error e;
    e.Code = c[1].Text();
    e.Temporary = c[2].Text() == "true";
    e.RetryAfter = base::Duration(std::stoll(c[3].Text()));
    e.Detail = c[4].Text();
    e.Step = c[5].Text();
    e.Reply = c[6].Text();
    return e;
  }
  for (const auto& cause : c) {
    if (auto e = Find(cause)) return e;
  }
  return std::nullopt;
}

}  // namespace

std::string Error::Text() const {
  if (Code.empty()) return "<nil>";
  if (Detail.empty()) return Code;
  return Code + ": " + Detail;
}

base::Error Error::AsBase() const {
  if (Code.empty()) return {};
  return base::Error::Wrap(
      Text(), {kDeliveryMark, base::Error::New(Code), base::Error::New(Temporary ? "true" : "false"),
               base::Error::New(std::to_string(RetryAfter.count())), base::Error::New(Detail), base::Error::New(Step),
               base::Error::New(Reply)});
}

Error AsError(const base::Error& err) {
  if (!err) return {};
  if (auto e = Find(err)) return *e;
  return Error(CodeNetwork, true, err.Text());
}

// The first match wins, so an error that wraps both a certificate and a TLS cause is named by the
// certificate.
std::string_view CauseCode(const base::Error& err) {
  if (base::Is(err, base::ErrNameLookup)) return CodeLookup;
  if (base::Is(err, base::ErrRefused)) return CodeRefused;
  if (base::Is(err, base::ErrTimedOut) || base::Is(err, base::ErrDeadlineExceeded)) return CodeTimeout;
  if (base::Is(err, base::ErrCertificate)) return CodeCertificate;
  if (base::Is(err, base::ErrTLS)) return CodeTLS;
  return {};
}

std::string Code(const base::Error& err) { return AsError(err).Code; }
std::string Code(const Error& err) { return err.Code; }

std::string Scrub(const base::Error& err, std::string_view token) {
  std::string text;
  if (auto r = base::AsRequestError(err)) {
    text = r->Op + ": " + r->Cause.Text();
  } else {
    text = err.Text();
  }
  if (!token.empty()) {
    size_t pos = 0;
    while ((pos = text.find(token, pos)) != std::string::npos) {
      text.replace(pos, token.size(), "***");
      // Steps over the three asterisks just written; searching them again would never end for a
      // token that is itself an asterisk.
      pos += 3;
    }
  }
  return text;
}

}  // namespace orvane::notify
