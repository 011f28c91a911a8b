// Whether a test runs under Wine, which lacks a few of the system's checks; a
// case meeting one says so and skips there only, never on Windows or Linux.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::base {

inline bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace orvane::base
