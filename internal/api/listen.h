// How a listening socket claims its address on this system: the options set
// before bind, and the words for a bind that failed.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::api {

// Sets the options that keep the socket's address its own before bind. A
// failure is not fatal: the system's default never shares a port either.
void claimAddress(std::uintptr_t socket);

// The text of a failed bind, from its system error number and the system's
// own text: a port that another socket holds reads "address already in use"
// on every system.
std::string bindFailure(int code, const std::string& text);

}  // namespace orvane::api
