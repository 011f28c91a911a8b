// The flags of the test copy of the program (orvane-ups-test) and what they
// change. test_seams.cpp fills testSeams in; only the test copy and the unit
// tests link it. The program users get leaves testSeams null: it has none of
// these flags and refuses them as unknown.
#pragma once

#include <string>

#include "cmd/orvane-ups/flags.h"
#include "cmd/orvane-ups/options.h"
#include "internal/base/error.h"

namespace orvane::update {
struct Options;
}

namespace orvane::cmd {

struct TestSeams {
  // Add the test flags to the flag sets of run, install and tray.
  void (*runFlags)(FlagSet& fs, runOptions& o);
  void (*installFlags)(FlagSet& fs, installOptions& o);
  void (*trayFlags)(FlagSet& fs, trayOptions& o);
  // Replaces what the run's flags ask for in the update checker's options;
  // an error ends the start-up.
  base::Error (*updates)(update::Options& uo, const runOptions& o, const std::string& self);
  // Runs as the install command begins.
  void (*install)(const installOptions& o);
  // The service takes its settings folder as the administrators' alone:
  // Wine keeps no security descriptors, every folder there reads as a
  // user's, and the service would move its folder aside at each start.
  bool trustedFolder;
};

inline const TestSeams* testSeams = nullptr;

}  // namespace orvane::cmd
