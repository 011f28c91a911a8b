// Answers: buffered until the handler returns, or streamed as it flushes
// (chunked for HTTP/1.1, to the close for HTTP/1.0).
#include <boost/asio/post.hpp>

#include <future>

#include "internal/api/httpd_core.h"
#include "internal/base/second_text.h"
#include "internal/base/time_layouts.h"

namespace orvane::api {

namespace {

const base::Error ErrClosed = base::Error::New("http: connection closed");

bool HeaderName(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  }
  return true;
}

// The Date line's value changes once a second; each thread keeps the text
// of its last second.
std::string_view HttpDate() {
  thread_local base::SecondText<64> date;  // 29 bytes, more only past the year 9999
  return date.Get(base::Time::FromSys(std::chrono::system_clock::now()),
                  [](const base::Time& t) { return t.UTC().Format(base::layout::HTTPDate); });
}

// Appends a header line; a line break in the value goes out as a space.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  size_t at = out.size();
  out.append(value);
  for (size_t i = at; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') out[i] = ' ';
  }
  out.append("\r\n");
}

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

}  // namespace

std::string Exchange::headText(bool streaming, size_t room) {
  std::string out;
  out.reserve(512 + room);
  out.append("HTTP/1.1 ").append(std::to_string(status_)).append(" ").append(StatusText(status_)).append("\r\n");
  bool date = false;
  for (const auto& [k, v] : sent_.All()) {
    if (!HeaderName(k)) continue;
    if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding") || EqualFold(k, "Connection")) continue;
    if (EqualFold(k, "Date")) date = true;
    AppendField(out, k, v);
  }
  if (!date) AppendField(out, "Date", HttpDate());
  bool head = req.Method == "HEAD";
  if (streaming) {
    if (chunkedOK && BodyAllowed(status_)) {
      out += "Transfer-Encoding: chunked\r\n";
      chunked_ = !head;
    } else if (!head && BodyAllowed(status_)) {
      // An HTTP/1.0 client learns the end of a stream by the close.
      keepAlive = false;
    }
  } else if (BodyAllowed(status_)) {
    // A HEAD answer names the length the GET body would have: the
    // handler's own figure when it gave one, else what it wrote.
    std::string declared = sent_.Get("Content-Length");
    if (!head || declared.empty()) declared = std::to_string(body_.size());
    AppendField(out, "Content-Length", declared);
  }
  if (!keepAlive) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

// The body written since the last flush, framed for the wire.
std::string Exchange::framed() {
  std::string out;
  bool head = req.Method == "HEAD";
  if (!head && BodyAllowed(status_) && !body_.empty()) {
    if (chunked_) {
      out = base::Format("%x\r\n", static_cast<int64_t>(body_.size())) + body_ + "\r\n";
    } else {
      out = body_;
    }
  }
  body_.clear();
  return out;
}

base::Error Exchange::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  if (broken_) return ErrClosed;
  if (!BodyAllowed(status_)) return {};
  body_.append(data);
  return {};
}

base::Error Exchange::Flush() {
  if (status_ == 0) WriteHeader(200);
  if (broken_) return ErrClosed;
  // The write below waits for the I/O thread, which is this one.
  if (quick) return base::Errorf("http: flush of an answer given on the I/O thread");
  auto out = std::make_shared<std::string>();
  if (!streaming_) {
    streaming_ = true;
    *out = headText(true);
  }
  *out += framed();
  if (out->empty()) return {};
  auto done = std::make_shared<std::promise<boost::system::error_code>>();
  auto result = done->get_future();
  auto conn = conn_;
  auto until = deadline();
  asio::post(conn->executor(), [conn, out, until, done] {
    conn->WriteSome(out, until, [done](boost::system::error_code ec) { done->set_value(ec); });
  });
  boost::system::error_code ec;
  try {
    ec = result.get();
  } catch (const std::future_error&) {
    ec = asio::error::operation_aborted;
  }
  if (ec) {
    broken_ = true;
    if (ec == beast::error::timeout) return base::Errorf("http: write: i/o timeout");
    return base::Errorf("http: write: %s", LowerFirst(ec.message()));
  }
  return {};
}

void Exchange::Finish() {
  if (status_ == 0) WriteHeader(200);
  auto conn = conn_;
  if (broken_) {
    asio::post(conn->executor(), [conn] { conn->Done(false); });
    return;
  }
  auto out = std::make_shared<std::string>();
  if (!streaming_) {
    bool body = req.Method != "HEAD" && BodyAllowed(status_);
    *out = headText(false, body ? body_.size() : 0);
    if (body) *out += body_;
    body_.clear();
  } else {
    *out = framed();
    if (chunked_) *out += "0\r\n\r\n";
  }
  bool keep = keepAlive;
  auto until = deadline();
  if (quick) {
    // Already on the connection's strand: no hand-over needed.
    conn->WriteSome(out, until, [conn, keep](boost::system::error_code ec) { conn->Done(keep && !ec); });
    return;
  }
  asio::post(conn->executor(), [conn, out, until, keep] {
    if (out->empty()) {
      conn->Done(keep);
      return;
    }
    conn->WriteSome(out, until, [conn, keep](boost::system::error_code ec) { conn->Done(keep && !ec); });
  });
}

}  // namespace orvane::api
