// A file descriptor that closes when it goes out of scope, so that no error
// path of the *_posix.cpp files has to remember to.
#pragma once

#include <utility>

namespace orvane::base {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Hands the descriptor over; this one then holds none.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the one held (if any) and takes fd.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace orvane::base
