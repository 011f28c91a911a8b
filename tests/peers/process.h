// Starts a helper program for a test with pipes on its standard input and
// output (its errors show among the test's own on Linux), reads its output lines with a bound, and ends it when the test is
// done: its standard input closes (the helpers stop at its end), then on
// Linux SIGTERM, and a kill after five seconds. Header-only; tests only.
#pragma once

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/child.h"

namespace orvane::peers {

// The Python that runs the helper scripts.
inline std::string PythonProgram() {
#ifdef _WIN32
  return "python";
#else
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
#endif
}

class Process {
 public:
  // argv[0] is looked up in PATH when it names no folder.
  explicit Process(const std::vector<std::string>& argv)
      : child_(argv.empty() ? std::string() : argv[0],
               argv.empty() ? std::vector<std::string>{} : std::vector<std::string>(argv.begin() + 1, argv.end()),
               {.stdin_pipe = true, .search_path = true, .pass_stderr = true}) {}
  ~Process() {
    child_.CloseStdin();
    if (!child_.Started()) return;
#ifndef _WIN32
    child_.Signal(SIGTERM);
#endif
    (void)child_.Wait(std::chrono::seconds(5));
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return child_.Started(); }

  // The next line of output, or nothing when none comes within the limit.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return child_.ReadLine(limit);
  }

 private:
  Child child_;
};

}  // namespace orvane::peers
