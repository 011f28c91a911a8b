/*
 * Gathers written bytes under a lock and passes them to a sink, then places two such buffers
 * behind std::cout and std::cerr. The writing and flushing calls share drain, which keeps an
 * unfinished character back unless told to hand on everything.
 */
#include "cmd/orvane-ups/console.h"

#include <iostream>

#include "internal/base/utf8.h"

namespace orvane::cmd {

namespace {

// Held past this many bytes without a line end, the whole characters go on.
constexpr size_t kHoldLimit = 4096;

}  // namespace

utf8Buf::~utf8Buf() {
  base::MutexLock lock(mu_);
  drain(true);
}

bool utf8Buf::drain(bool all) {
  const size_t cut = all ? held_.size() : base::WholeUTF8(held_);
  if (cut == 0) return true;
  bool ok = sink_(std::string_view(held_).substr(0, cut));
  // Erased even when the sink failed, so those bytes are not sent again.
  held_.erase(0, cut);
  return ok;
}

utf8Buf::int_type utf8Buf::overflow(int_type c) {
  base::MutexLock lock(mu_);
  // An eof argument carries no character and only asks for a flush; not_eof is needed because
  // returning eof would report failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) return drain(false) ? traits_type::not_eof(c) : c;
  const char ch = traits_type::to_char_type(c);
  held_.push_back(ch);
  if ((ch == '\n' || held_.size() >= kHoldLimit) && !drain(false)) return traits_type::eof();
  return c;
}

std::streamsize utf8Buf::xsputn(const char* s, std::streamsize n) {
  const std::string_view chunk(s, static_cast<size_t>(n));
  base::MutexLock lock(mu_);
  held_.append(chunk);
  if ((chunk.find('\n') != std::string_view::npos || held_.size() >= kHoldLimit) && !drain(false)) return 0;
  return n;
}

int utf8Buf::sync() {
  base::MutexLock lock(mu_);
  return drain(false) ? 0 : -1;
}

consoleStreams::consoleStreams()
    : out_([](std::string_view b) { return writeStd(stdStream::out, b); }),
      err_([](std::string_view b) { return writeStd(stdStream::err, b); }),
      oldOut_(std::cout.rdbuf(&out_)),
      oldErr_(std::cerr.rdbuf(&err_)) {}

consoleStreams::~consoleStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(oldOut_);
  std::cerr.rdbuf(oldErr_);
}

}  // namespace orvane::cmd
