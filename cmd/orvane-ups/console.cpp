#include "cmd/orvane-ups/console.h"

#include <iostream>

namespace orvane::cmd {

namespace {

// Held past this many bytes without a line end, the whole characters go on.
constexpr size_t kHoldLimit = 4096;

}  // namespace

size_t wholeUtf8(std::string_view bytes) {
  const size_t n = bytes.size();
  // At most three continuation bytes follow a lead byte.
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = 0;
    if ((b & 0xE0) == 0xC0) need = 2;
    else if ((b & 0xF0) == 0xE0) need = 3;
    else if ((b & 0xF8) == 0xF0) need = 4;
    return need > back ? n - back : n;
  }
  return n;
}

utf8Buf::~utf8Buf() {
  base::MutexLock lock(mu_);
  drain(true);
}

bool utf8Buf::drain(bool all) {
  const size_t cut = all ? held_.size() : wholeUtf8(held_);
  if (cut == 0) return true;
  bool ok = sink_(std::string_view(held_).substr(0, cut));
  held_.erase(0, cut);
  return ok;
}

utf8Buf::int_type utf8Buf::overflow(int_type c) {
  base::MutexLock lock(mu_);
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
