// How a listening socket claims its address on this system: the options set
// before bind, and the failure that says the address is taken.
#pragma once

#include <cstdint>

namespace orvane::api {

// Sets the options that keep the socket's address its own before bind. A
// failure is not fatal: the system's default never shares a port either.
void claimAddress(std::uintptr_t socket);

// Whether a failed bind's system error number says that another socket holds
// the address (or the port, for the connections of a listener closed a
// moment ago).
bool addressTaken(int code);

}  // namespace orvane::api
