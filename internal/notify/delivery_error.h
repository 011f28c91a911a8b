// The classified delivery error that every channel client returns: a code
// word, whether a later attempt may succeed, the wait a service asked for,
// and a short detail for the log that never holds a token or password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace orvane::notify {

// The delivery codes.
inline constexpr std::string_view CodeNetwork = "network";            // temporary
inline constexpr std::string_view CodeLookup = "lookup";              // temporary: the server's name did not resolve
inline constexpr std::string_view CodeRefused = "refused";            // temporary: nothing listens there
inline constexpr std::string_view CodeBusy = "busy";                  // temporary
inline constexpr std::string_view CodeAuth = "auth";                  // mail sign-in refused
inline constexpr std::string_view CodeNoSignIn = "no_signin";         // mail server offers no password sign-in
inline constexpr std::string_view CodeRejected = "rejected";          // the service refused the message
inline constexpr std::string_view CodeCertificate = "certificate";    // mail server certificate failed
inline constexpr std::string_view CodeTLS = "tls";                    // mail server offers no encryption
inline constexpr std::string_view CodeExpired = "expired";            // waited more than 24 h
inline constexpr std::string_view CodeNotReady = "not_ready";         // channel not configured
inline constexpr std::string_view CodeUnauthorized = "unauthorized";  // bot token refused
inline constexpr std::string_view CodeForbidden = "forbidden";        // recipient blocked the bot
inline constexpr std::string_view CodeConflict = "conflict";          // another program polls the bot
inline constexpr std::string_view CodeFlood = "flood";                // temporary, with RetryAfter
inline constexpr std::string_view CodeQuota = "quota";                // temporary
inline constexpr std::string_view CodeTimeout = "timeout";            // temporary

// The steps of a mail dialogue, which a mail error names.
inline constexpr std::string_view StepGreeting = "greeting";      // the server's greeting and the client's hello
inline constexpr std::string_view StepEncryption = "encryption";  // TLS, at once or after STARTTLS
inline constexpr std::string_view StepSignIn = "signin";
inline constexpr std::string_view StepSender = "sender";          // MAIL FROM
inline constexpr std::string_view StepRecipients = "recipients";  // RCPT TO
inline constexpr std::string_view StepMessage = "message";        // DATA and the verdict on it

// An empty Code means no error (like an empty base::Error).
class [[nodiscard]] Error {
 public:
  std::string Code;
  bool Temporary = false;
  base::Duration RetryAfter{0};
  std::string Detail;
  // A mail error's step of the dialogue (empty: the connection itself, or
  // another channel), and the server's own reply at it: its number and
  // text, cleaned, at most 200 characters (empty: none came).
  std::string Step;
  std::string Reply;

  Error() = default;
  Error(std::string_view code, bool temporary, std::string detail = "", base::Duration retry_after = base::Duration{0})
      : Code(code), Temporary(temporary), RetryAfter(retry_after), Detail(std::move(detail)) {}

  explicit operator bool() const { return !Code.empty(); }
  bool ok() const { return Code.empty(); }

  // Code, or Code + ": " + Detail; "<nil>" for no error.
  std::string Text() const;
  std::string String() const { return Text(); }

  // The same error as a base::Error with the same text, from which AsError
  // gets every field back, also through wrapping.
  base::Error AsBase() const;

  friend bool operator==(const Error&, const Error&) = default;
};

// The delivery error inside err's chain (made by AsBase); any other error is
// a temporary "network" error whose detail is the error's text. No error
// gives no error.
Error AsError(const base::Error& err);

// Empty for no error, else the classified code.
std::string Code(const base::Error& err);
std::string Code(const Error& err);

// The code that names why a connection failed, from the cause its error
// wraps: "lookup", "refused", "timeout" (a connection step or the whole
// attempt ran out of time), "certificate" or "tls"; empty when none is
// known.
std::string_view CauseCode(const base::Error& err);

// The detail of a failed HTTP request of a bot client: for the HTTP
// client's request error only its operation, ": " and the cause (the
// address, which holds the token, is dropped); otherwise the error's text.
// Then every occurrence of a non-empty token becomes "***".
std::string Scrub(const base::Error& err, std::string_view token);

}  // namespace orvane::notify
