#pragma once

namespace orvane::cmd {

// The program's entry: dispatches the command word and returns the exit code.
int Main(int argc, char** argv);

}  // namespace orvane::cmd
