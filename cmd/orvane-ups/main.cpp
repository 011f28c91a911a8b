#include <iostream>
#include <string>
#include <vector>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/console.h"
#include "cmd/orvane-ups/platform.h"

int main(int argc, char** argv) {
  // Before anything prints; static, so that it outlives whatever exits early.
  static orvane::cmd::consoleStreams console;
  auto args = orvane::cmd::commandLineArgs(argc, argv);
  if (!args) {
    std::cerr << "orvane-ups: " << args.error().Text() << "\n";
    return orvane::cmd::kExitUsage;
  }
  int code = orvane::cmd::run(*args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
