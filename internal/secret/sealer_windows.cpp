// The account's sealer on Windows data protection (DPAPI): the current
// user's key (the service account's when running as the service), the fixed
// label as optional entropy, and never a prompt.
#include <windows.h>
// after windows.h, which it needs
#include <dpapi.h>

#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/winfile.h"
#include "internal/secret/keyfile.h"
#include "internal/secret/secret.h"
#include "internal/winsec/wide.h"

namespace orvane::secret {

namespace {

DATA_BLOB Blob(const std::string& s) {
  return DATA_BLOB{static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

// Copies a blob the system allocated and frees the system's buffer, also
// when it is empty.
std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.pbData ? out.cbData : 0);
  if (out.pbData) LocalFree(out.pbData);
  out.pbData = nullptr;
  out.cbData = 0;
  return bytes;
}

class DpapiSealer final : public Sealer {
 public:
  base::Result<std::string> Protect(const std::string& plain) override {
    if (plain.size() > MAXDWORD) return base::Fail(base::Error::New("secret: the value is too long"));
    DATA_BLOB in = Blob(plain), entropy = Blob(label_), out{};
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return base::Fail(winsec::SystemError("CryptProtectData", GetLastError()));
    }
    return take(out);
  }

  base::Result<std::string> Unprotect(const std::string& sealed) override {
    if (sealed.size() > MAXDWORD) return base::Fail(base::Error::New("secret: the sealed value is too long"));
    DATA_BLOB in = Blob(sealed), entropy = Blob(label_), out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return base::Fail(winsec::SystemError("CryptUnprotectData", GetLastError()));
    }
    return take(out);
  }

 private:
  const std::string label_{kSealLabel, sizeof(kSealLabel) - 1};
};

}  // namespace

base::Error createKeyFile(const std::string& path, std::string_view data) {
  auto wide = winsec::WidePath(path);
  if (!wide) return wide.error();
  // This account's alone, as the owner-only files of the program are.
  auto sec = base::NewSecurity::For(base::NewSecurity::Kind::kPrivateFile);
  if (!sec) return base::Errorf("CreateFile: %w", sec.error());
  // CREATE_NEW never opens an existing name, a link included; no sharing
  // while it is written.
  base::Handle h(CreateFileW(wide->c_str(), GENERIC_WRITE, 0, static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes()),
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!h.Valid()) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return ErrKeyExists;
    return winsec::SystemError("CreateFile", code);
  }
  DWORD n = 0;
  bool ok = WriteFile(h.Get(), data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size() &&
            FlushFileBuffers(h.Get());
  ok = h.Close() && ok;
  if (!ok) {
    DeleteFileW(wide->c_str());
    return base::Error::New("cannot write it");
  }
  return {};
}

std::shared_ptr<Sealer> AccountSealer() {
  static const std::shared_ptr<Sealer> sealer = std::make_shared<DpapiSealer>();
  return sealer;
}

}  // namespace orvane::secret
