// The program's standard output and error. Every text the program prints
// (command results, errors, usage, the log of a run in a console) goes
// through std::cout and std::cerr; while a consoleStreams lives, both write
// through writeStd at the platform seam, which on Windows writes UTF-16 to a
// console (the C library's stdio garbles UTF-8 there) and UTF-8 bytes to a
// file or a pipe.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

#include "internal/base/mutex.h"

namespace orvane::cmd {

enum class stdStream { out, err };

// Writes the bytes to the process's standard output or error, as they are
// or as the console needs them (console_posix.cpp, console_windows.cpp).
// False when they could not be written.
bool writeStd(stdStream s, std::string_view bytes);

// A stream buffer that hands its sink whole UTF-8 characters only: a
// character cut between two writes is held until its last byte comes. What
// is written goes on at each line end, at each flush and past a few KiB;
// the destructor hands on the rest, a cut-off tail included. Threads may
// write at once (the log and an error, say): each call holds the buffer's
// lock, so no write lands inside another's bytes.
class utf8Buf final : public std::streambuf {
 public:
  explicit utf8Buf(std::function<bool(std::string_view)> sink) : sink_(std::move(sink)) {}
  ~utf8Buf() override;
  utf8Buf(const utf8Buf&) = delete;
  utf8Buf& operator=(const utf8Buf&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Hands on the whole characters held (everything when all is set).
  bool drain(bool all) REQUIRES(mu_);

  std::function<bool(std::string_view)> sink_;
  base::Mutex mu_;  // also held around the calls of sink_
  std::string held_ GUARDED_BY(mu_);
};

// For as long as it lives, std::cout and std::cerr write through writeStd;
// the destructor flushes them and gives the old buffers back.
class consoleStreams {
 public:
  consoleStreams();
  ~consoleStreams();
  consoleStreams(const consoleStreams&) = delete;
  consoleStreams& operator=(const consoleStreams&) = delete;

 private:
  utf8Buf out_, err_;
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
};

}  // namespace orvane::cmd
