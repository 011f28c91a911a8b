// A text that changes once a second (a clock's, a Date line's), made at most
// once a second by each thread that asks: an object of this type is meant to
// be thread_local. It keeps plain bytes, never a std::string, since the
// Windows toolchain frees a thread's thread_local storage before it runs
// their destructors at the thread's end; this type has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/base/time.h"

namespace orvane::base {

template <size_t N>
class SecondText {
 public:
  // The text for t's second and zone offset: the one kept when they are
  // those of the last call, else make(t), kept. Empty when make's text is
  // longer than N bytes; then nothing is kept.
  template <typename Make>
  std::string_view Get(const Time& t, Make&& make) {
    if (t.Unix() != second_ || t.Offset() != offset_) {
      const std::string text = make(t);
      second_ = std::numeric_limits<int64_t>::min();
      if (text.size() > N) return {};
      std::memcpy(text_, text.data(), text.size());
      size_ = text.size();
      second_ = t.Unix();
      offset_ = t.Offset();
    }
    return {text_, size_};
  }

 private:
  int64_t second_ = std::numeric_limits<int64_t>::min();
  int32_t offset_ = 0;
  size_t size_ = 0;
  char text_[N] = {};
};

static_assert(std::is_trivially_destructible_v<SecondText<1>>);

}  // namespace orvane::base
