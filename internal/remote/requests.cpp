// Relayed requests: a request record becomes one call of the dashboard's
// ServeRemote, whose answer goes back as a head record, chunk records and
// one end record on the same stream.
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/json_read.h"
#include "internal/remote/link.h"
#include "internal/tunnel/frames.h"

namespace orvane::remote {

using base::Error;

namespace {

const std::string kEventStream = "/api/stream";

// The response writer handed to the dashboard for one request.
class Responder final : public api::ResponseWriter {
 public:
  // headOnly: the answer to a HEAD, whose body is never sent, as the local
  // server answers it.
  Responder(Session& s, uint32_t stream, bool headOnly) : s_(s), stream_(stream), headOnly_(headOnly) {}

  api::Headers& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Error Write(std::string_view data) override {
    if (err_) return err_;
    if (status_ == 0) status_ = 200;
    if (headOnly_) return {};
    buf_.append(data);
    while (buf_.size() >= tunnel::kMaxRecordBody) {
      std::string piece = buf_.substr(0, tunnel::kMaxRecordBody);
      buf_.erase(0, tunnel::kMaxRecordBody);
      if (Error e = chunk(piece)) return e;
    }
    return {};
  }
  // Every flush becomes a record at once, so each event of the live state
  // stream reaches the phone without waiting for more.
  Error Flush() override {
    if (err_) return err_;
    if (buf_.empty()) return head();
    std::string all;
    all.swap(buf_);
    return chunk(all);
  }
  void SetWriteDeadline(base::SteadyTime) override {}  // the request's cancellation is its limit

  // What is left of the body, when nothing failed yet.
  void drain() {
    if (!err_) (void)Flush();
  }
  void end(bool timedOut) {
    (void)s_.record(tunnel::inner::kEnd, stream_, timedOut ? R"({"error":"timeout"})" : "");
  }

 private:
  Error head() {
    if (headed_) return {};
    headed_ = true;
    if (status_ == 0) status_ = 200;
    std::string body = "{\"s\":" + std::to_string(status_) + ",\"t\":" + base::JsonQuote(header_.Get("Content-Type")) + "}";
    return s_.record(tunnel::inner::kHead, stream_, body);
  }
  Error chunk(std::string_view bytes) {
    Error e = head();
    if (!e) e = s_.record(tunnel::inner::kChunk, stream_, bytes);
    if (e && !err_) err_ = e;
    return e;
  }

  Session& s_;
  uint32_t stream_;
  bool headOnly_;
  api::Headers header_;
  int status_ = 0;
  bool headed_ = false;
  std::string buf_;
  Error err_;
};

}  // namespace

bool validPath(std::string_view path) {
  std::string_view raw = path.substr(0, path.find('?'));
  if (raw.size() < 5 || raw.substr(0, 5) != "/api/") return false;
  if (path.find_first_of("#\\\r\n") != std::string_view::npos) return false;
  // Checked as the dashboard will read it: "%2e%2e" is "..", "%2f" a "/".
  auto p = api::Unescape(raw, false);
  if (!p || p->find("//") != std::string::npos || p->find("..") != std::string::npos) return false;
  return p->find_first_of(std::string_view("\\\r\n\0", 4)) == std::string::npos;
}

Error Session::record(uint8_t kind, uint32_t stream, std::string_view body) {
  base::MutexLock lock(wmu);
  // Nothing goes out for a session that left the table, end records
  // included: the relay may have given its number to a new session.
  if (ctx.Done() || !l->current(this)) return ctx.Done() ? ctx.Err() : base::ErrCanceled;
  if (!ch) return Error::New("remote: the session has no channel");
  auto sealed = ch->Seal(kind, stream, body);
  if (!sealed) return sealed.error();
  return l->send(tunnel::Data(num, *sealed));
}

Error Session::request(uint32_t stream, std::string_view body) {
  const Error malformed = Error::New("a malformed request");
  if (body.size() > kMaxRequest) return malformed;
  auto parsed = base::ParseValue(body);
  if (!parsed || !parsed->is_object()) return malformed;
  const nlohmann::json& j = *parsed;
  auto m = j.find("m");
  auto p = j.find("p");
  if (m == j.end() || p == j.end() || !m->is_string() || !p->is_string()) return malformed;
  std::string method = m->get<std::string>();
  std::string path = p->get<std::string>();
  bool events = path == kEventStream;

  base::Context rctx = base::Context::Background();
  {
    base::MutexLock lock(smu);
    // A stream counts until its handler has ended, called off or not: a
    // handler that is slow to heed a cancel still holds its thread.
    bool liveEvents = false;
    for (const auto& [n, st] : streams) liveEvents = liveEvents || st.events;
    if (streams.contains(stream) || streams.size() >= kMaxStreams) {
      return Error::New("too many requests, or a stream number in use");
    }
    if (events && liveEvents) return Error::New("a second event stream");
    auto [c, cancel] = events ? base::WithCancel(ctx) : base::WithTimeout(ctx, l->c.opt_.RequestLimit);
    rctx = c;
    streams[stream] = Stream{.cancel = cancel, .events = events, .canceled = false};
  }
  auto self = shared_from_this();
  l->tasks.Go([self, stream, rctx, method, path] {
    Responder w(*self, stream, method == "HEAD");
    if (validPath(path)) {
      self->l->c.attached_->ServeRemote(rctx, self->phone.ID, method, path, w);
    } else {
      w.WriteHeader(404);
      (void)w.Write(R"({"error":"not_found"})");
    }
    bool timedOut = base::Is(rctx.Err(), base::ErrDeadlineExceeded);
    w.drain();
    base::CancelFunc cancel;
    {
      // The stream leaves the table before its end record goes out, so the
      // phone may use the number again as soon as it sees the end.
      base::MutexLock lock(self->smu);
      auto it = self->streams.find(stream);
      if (it != self->streams.end()) {
        cancel = it->second.cancel;
        self->streams.erase(it);
      }
    }
    cancel();
    w.end(timedOut);
  });
  return {};
}

Error Session::receive(std::string_view payload) {
  base::MutexLock lock(wmu);
  if (!hs && !ch) {
    auto a = tunnel::AnswerPhone(l->key, phone.Public, payload);
    if (!a) return a.error();
    hs = a->handshake;
    return l->send(tunnel::Data(num, a->reply));
  }
  if (hs && !ch) {
    auto done = hs->Finish(payload);
    hs.reset();
    if (!done) return done.error();
    ch = std::move(*done);
    return {};
  }
  auto rec = ch->Open(payload);
  lock.Unlock();
  if (!rec) return rec.error();
  switch (rec->kind) {
    case tunnel::inner::kRequest:
      return request(rec->stream, rec->body);
    case tunnel::inner::kCancel: {
      // A cancel may cross the stream's end record on the way; one for a
      // stream that is gone already is no fault of the phone.
      base::MutexLock slock(smu);
      auto it = streams.find(rec->stream);
      if (it != streams.end()) {
        it->second.cancel();
        it->second.canceled = true;
      }
      return {};
    }
    default:
      return Error::New("an unexpected record");
  }
}

}  // namespace orvane::remote
