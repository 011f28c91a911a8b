// Starting a helper program quietly (POSIX only: included by *_posix.cpp).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane::base {

// Starts path with argv (argv[0] included) and this environment: the null
// device for its input and both outputs, no other inherited descriptor, no
// blocked signal and every signal in its default state (the agent blocks its
// termination signals for its signal thread, and a child must not inherit
// that). With own_group the child leads a process group of its own, so that
// killing the group ends all it started. Returns 0 and the child's id, or
// the errno value of the failure.
int SpawnQuiet(const std::string& path, const std::vector<std::string>& argv, bool own_group, pid_t* pid);

}  // namespace orvane::base
