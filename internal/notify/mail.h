// The mail sender: one plain-text message to every recipient through the
// owner's SMTP server, with implicit TLS on port 465 and STARTTLS on every
// other port, password sign-in, and every failure classified.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/notify/delivery_error.h"
#include "internal/notify/netconn.h"

namespace orvane::notify {

struct Mailer {
  std::string Host;  // host name or IP literal
  int64_t Port = 0;  // 465: TLS from the first byte; else STARTTLS
  std::string User;  // empty: no sign-in
  std::string Password;
  std::string From;
  std::vector<std::string> To;
  // A server on this computer may be used without encryption.
  bool PlainLocal = false;
  // How the connection is opened; absent: TCP with a 15 s connect time-out.
  DialFunc Dial;
  // PEM text of the roots the server's certificate must lead to; empty:
  // the system's.
  std::string Root;

  // Sends one message within 40 s and the context. Never sends a message
  // or password unencrypted to another computer.
  Error Send(const base::Context& ctx, std::string_view subject, std::string_view body) const;
};

// The whole message, headers and body, with CRLF line ends.
std::string BuildMail(std::string_view from, const std::vector<std::string>& to, std::string_view subject,
                      std::string_view body, const base::Time& t);

// `"Display Name" <local@domain>`, the local part quoted when needed.
std::string FormatAddress(std::string_view name, std::string_view address);
// The subject cleaned to 200 characters, as RFC 2047 Q-encoded words in
// utf-8 when it holds anything but printable ASCII and tab.
std::string EncodeSubject(std::string_view subject);
// Quoted-printable with CRLF line breaks and lines of at most 76 characters.
std::string QuotedPrintable(std::string_view text);
// "Mon, 02 Jan 2006 15:04:05 -0700" in the time's own offset.
std::string MailDate(const base::Time& t);
// "localhost" in any letter case, or a loopback IP literal.
bool LocalHost(std::string_view host);

}  // namespace orvane::notify
