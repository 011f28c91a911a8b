// Deeply nested JSON for the tests of every reader of outside JSON, and a
// thread with a small stack to read it on: a reader that recurses once per
// level of its input crashes there on the deep texts, instead of passing by
// luck on a large main stack. The stack is smaller than any thread of the
// program gets (1 MiB on Windows unless told otherwise, 8 MiB on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <process.h>

#include "internal/base/handle_windows.h"
#else
#include <pthread.h>
#endif

#include "internal/base/json_read.h"

namespace orvane::base::jsontest {

inline constexpr size_t kSmallStack = 256 * 1024;
// Far past the bound: a stack overflow for any recursion over it on the
// small stack, in at most 60 KB of text, so that it fits even the smallest
// file a reader takes (the program hook's 64 KiB) and its depth, not its
// size, is what refuses it.
inline constexpr int kFarTooDeep = 10000;

enum class Nest { Arrays, Objects };

// levels arrays or objects, each in the one before: "[[[]]]" or
// {"a":{"a":{}}}; levels 0 is the number 0.
inline std::string NestedJson(int levels, Nest kind) {
  std::string open = kind == Nest::Arrays ? "[" : "{\"a\":", close = kind == Nest::Arrays ? "]" : "}";
  if (levels <= 0) return "0";
  std::string s;
  s.reserve(static_cast<size_t>(levels) * (open.size() + close.size()));
  for (int i = 0; i < levels - 1; ++i) s += open;
  s += kind == Nest::Arrays ? "[]" : "{}";
  for (int i = 0; i < levels - 1; ++i) s += close;
  return s;
}

// The nesting a value at the given level of a document may have so that
// the whole document just fits the bound: a member of the top object is at
// level 1.
inline int LevelsLeft(int level) { return kMaxJsonDepth - level; }

// The cases every reader's table runs: the deepest value it still takes, and
// one far past the bound, each as arrays and as objects.
struct DeepCase {
  const char* name;
  Nest kind;
  bool fits;  // false: far past the bound
};
inline constexpr DeepCase kDeepCases[] = {
    {"arrays that fit", Nest::Arrays, true},
    {"objects that fit", Nest::Objects, true},
    {"arrays far too deep", Nest::Arrays, false},
    {"objects far too deep", Nest::Objects, false},
};
// The value of a case for a place at the given level of its document.
inline std::string DeepValue(const DeepCase& c, int level) {
  return NestedJson(c.fits ? LevelsLeft(level) : kFarTooDeep, c.kind);
}

// before + the case's value + after, the value nesting as deep as the case
// asks at its place: the arrays and objects that before leaves open (outside
// its strings) are counted.
inline std::string DeepDocument(std::string_view before, const DeepCase& c, std::string_view after) {
  int level = 0;
  bool inString = false;
  for (size_t i = 0; i < before.size(); ++i) {
    char ch = before[i];
    if (inString) {
      if (ch == '\\')
        ++i;
      else if (ch == '"')
        inString = false;
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      ++level;
    } else if (ch == ']' || ch == '}') {
      --level;
    }
  }
  return std::string(before) + DeepValue(c, level) + std::string(after);
}

// Whether an error says the text nested too deep.
inline bool SaysTooDeep(std::string_view error) { return error.find("nested deeper than") != std::string_view::npos; }

namespace detail {
struct StackCall {
  const std::function<void()>* fn;
  bool returned = false;
};
inline void RunStackCall(void* arg) {
  auto* call = static_cast<StackCall*>(arg);
  (*call->fn)();
  call->returned = true;
}
#ifdef _WIN32
inline unsigned __stdcall RunStackThread(void* arg) {
  RunStackCall(arg);
  return 0;
}
#else
inline void* RunStackThread(void* arg) {
  RunStackCall(arg);
  return nullptr;
}
#endif
}  // namespace detail

// Runs fn on a thread of its own whose stack holds bytes, and waits for it;
// false when no such thread could be made or fn never returned. A stack
// overflow ends the whole program on Linux and Windows; under Wine it may end
// only the thread, which the false then tells.
inline bool RunOnStack(size_t bytes, const std::function<void()>& fn) {
  detail::StackCall call{&fn};
#ifdef _WIN32
  // A reservation, not a first commit: the whole stack is this size.
  uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(bytes), detail::RunStackThread, &call,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) return false;
  const Handle thread(reinterpret_cast<HANDLE>(h));
  ::WaitForSingleObject(thread.Get(), INFINITE);
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool made = pthread_attr_setstacksize(&attr, bytes) == 0 &&
              pthread_create(&thread, &attr, detail::RunStackThread, &call) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return false;
  pthread_join(thread, nullptr);
#endif
  return call.returned;
}

inline bool RunOnSmallStack(const std::function<void()>& fn) { return RunOnStack(kSmallStack, fn); }

}  // namespace orvane::base::jsontest
