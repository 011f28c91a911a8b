// The Windows HID backend with its two device calls named, so that its
// overlapped waits, cancels and time-outs can run for real against another
// kind of overlapped handle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "internal/transport/hid_backend.h"

namespace orvane::transport {

// Hands the indexed-string request of *index to the opened device h, its
// answer written into out: as DeviceIoControl does, TRUE when it finished at
// once, else FALSE with the reason (ERROR_IO_PENDING while it runs) in
// GetLastError. index and ov stay valid until the request has finished.
using requestCall = BOOL(WINAPI*)(HANDLE h, const uint32_t* index, void* out, DWORD size, DWORD* n, OVERLAPPED* ov);

struct deviceCalls {
  DWORD access = 0;  // the access the device is opened with
  requestCall request = nullptr;
};

// The system's backend over other device calls: systemBackend() is this over
// no access and the HID class driver's indexed-string control request.
std::unique_ptr<HidBackend> windowsBackend(deviceCalls calls);

}  // namespace orvane::transport
