#include <iostream>
#include <string>
#include <vector>

#include "cmd/orvane-ups/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = orvane::cmd::run(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
