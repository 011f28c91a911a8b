#include "cmd/orvane-ups/commands.h"

#include <cstdio>
#include <string>

namespace orvane::cmd {

int Main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "version") {
    std::printf("orvane-ups 1.0.0\n");
    return 0;
  }
  std::fprintf(stderr, "usage: orvane-ups <command> [flags]\n");
  return 2;
}

}  // namespace orvane::cmd
