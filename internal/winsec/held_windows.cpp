/*
 * Holds a file on Windows through a handle whose share mode admits other readers only. Hold
 * converts the path, opens the file and moves the handle into a windowsHeld, so the hold lasts as
 * long as that object.
 */
#include <windows.h>

#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/winsec/held.h"
#include "internal/winsec/wide.h"

namespace orvane::winsec {

namespace {

class windowsHeld final : public HeldFile {
 public:
  windowsHeld(std::string path, base::Handle h) : path_(std::move(path)), h_(std::move(h)) {}
  const std::string& Path() const override { return path_; }
  base::Error Rewind() override {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h_.Get(), zero, nullptr, FILE_BEGIN)) return SystemError("seek " + path_, GetLastError());
    return {};
  }
  base::Result<size_t> Read(char* buf, size_t n) override {
    // ReadFile takes a 32-bit count, so one call is limited to 1 MiB. A caller asking for more
    // gets a short read and has to call again, as ReadAll does.
    DWORD part = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(h_.Get(), buf, part, &got, nullptr)) return base::Fail(SystemError("read " + path_, GetLastError()));
    // At the end of the file ReadFile succeeds with 0 bytes, which is the end mark Read promises.
    return static_cast<size_t>(got);
  }

 private:
  std::string path_;
  base::Handle h_;
};

}  // namespace

base::Result<std::unique_ptr<HeldFile>> Hold(const std::string& path) {
  auto wide = WidePath(path);
  if (!wide) return base::Fail(base::Errorf("hold %s: %v", path, wide.error()));
  // Shared for reading only: nobody may write, rename or delete it while it
  // is held.
  base::Handle h(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return base::Fail(SystemError("hold " + path, GetLastError()));
  return std::unique_ptr<HeldFile>(new windowsHeld(path, std::move(h)));
}

}  // namespace orvane::winsec
