// How a listening socket claims its address on this system: the socket
// itself, the options set before bind, and the failures of bind that have a
// cause of their own.
#pragma once

#include <cstdint>

namespace orvane::api {

inline constexpr std::uintptr_t kNoListener = ~std::uintptr_t{0};

// A new TCP socket of the family (AF_INET or AF_INET6) for a listener,
// made never to pass to a program this one starts: a copy there would keep
// the port taken after this program let go of it. kNoListener with the
// system's error number in *error when it cannot be made.
std::uintptr_t openListener(int family, int* error);
// Closes a socket of openListener that nothing took over.
void dropListener(std::uintptr_t socket);

// The same for a connection a listener accepted, once it is there.
void keepFromChildren(std::uintptr_t socket);

// Sets the options that keep the socket's address its own before bind. A
// failure is not fatal: the system's default never shares a port either.
void claimAddress(std::uintptr_t socket);

// Whether a failed bind's system error number says that another socket holds
// the address (or the port, for the connections of a listener closed a
// moment ago).
bool addressTaken(int code);

// Whether it says instead that the system keeps the port from programs
// (on Windows a port in a range it reserves), which no wait frees; then the
// words that say so and what to do.
bool addressReserved(int code);
const char* reservedText();

}  // namespace orvane::api
