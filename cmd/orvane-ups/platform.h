// What the commands ask of the operating system beyond files and sockets:
// the console's interrupt and termination signals, administrator rights and
// whether the process runs as the service (platform_posix.cpp here).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace orvane::cmd {

// For as long as it lives, the console's interrupt and termination signals
// (Ctrl+C, the console closing, the system going down) cancel its context
// instead of ending the process. Make it before any thread starts: the
// threads started later inherit the blocked signals, so one waiting task of
// its own receives them all. Destroying it releases the signal handling.
class Interrupts {
 public:
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  const base::Context& Context() const { return ctx_; }

 private:
  struct Waiter;
  base::Context ctx_;
  std::unique_ptr<Waiter> waiter_;
};

// The arguments without the program name, as UTF-8. Windows hands argv over
// in the ANSI code page, which loses Vietnamese letters, so there they come
// from the wide command line; an argument that is not valid UTF-16 there is
// refused.
base::Result<std::vector<std::string>> commandLineArgs(int argc, char** argv);

// True when this process runs with administrator rights.
bool elevated();

// True when the service manager started this process as the service; never
// here, where no service dispatcher exists.
bool isService();

// Once the agent is up, gives back what only the start used: the pages of
// the program's and libraries' read-only code and data leave the resident
// set (those still in use come back from the file cache on first touch,
// unchanged), and the allocator returns its free memory to the system. An
// idle agent then holds little more than what its loop and dashboard touch.
void releaseStartPages();

}  // namespace orvane::cmd
