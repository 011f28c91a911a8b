// A Windows handle that closes when it goes out of scope, so that no error
// path of the *_windows.cpp files has to remember to (Windows only).
#pragma once

#include <windows.h>

#include <utility>

namespace orvane::base {

class Handle {
 public:
  Handle() = default;
  // Both of the system's "no handle" values (nullptr, INVALID_HANDLE_VALUE)
  // hold none.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  HANDLE Get() const { return h_; }
  // What Put() took may be either "no handle" value.
  bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  // Hands the handle over (nullptr when none); this one then holds none.
  HANDLE Release() {
    HANDLE h = std::exchange(h_, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  // Closes the one held (if any) and takes h.
  void Reset(HANDLE h = nullptr) {
    if (Valid()) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  // Closes now, for the callers whose result matters (a written file's close
  // can report a failed write); false leaves the cause in GetLastError. It
  // holds none afterwards either way.
  bool Close() {
    HANDLE h = Release();
    return h == nullptr || ::CloseHandle(h) != 0;
  }
  // Where a call that hands out a handle puts it, whichever "no handle"
  // value it writes on failure; the one held closes first.
  HANDLE* Put() {
    Reset();
    return &h_;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace orvane::base
