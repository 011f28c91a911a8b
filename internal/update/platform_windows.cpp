#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstddef>
#include <filesystem>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/u8path.h"

#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/winfile.h"
#include "internal/update/platform.h"
#include "internal/update/trust.h"
#include "internal/winsec/cmdline.h"
#include "internal/winsec/inherit_windows.h"
#include "internal/winsec/pe.h"
#include "internal/winsec/wide.h"

namespace orvane::update {
namespace {

std::string BaseName(const std::string& path) { return base::PathText(base::U8Path(path).filename()); }

base::Error HResult(LONG r) { return base::Error::New(base::Format("0x%08X", static_cast<unsigned long>(r))); }

// One trust check of the open file; with revocation, every certificate of
// the chain but the root is asked about (from the cache or the network).
LONG Trust(const std::wstring& path, HANDLE h, bool revocation) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  file.hFile = h;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = revocation ? WTD_REVOKE_WHOLECHAIN : WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = revocation ? WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT : WTD_REVOCATION_CHECK_NONE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG r = WinVerifyTrustEx(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  (void)WinVerifyTrustEx(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return r;
}

// Whether the file's headers name a certificate table: a signature is there,
// whatever state it is in.
bool HasCertificateTable(HANDLE h) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return false;
  std::string head(64 * 1024, '\0');  // far more than any program's headers
  DWORD got = 0;
  if (!ReadFile(h, head.data(), static_cast<DWORD>(head.size()), &got, nullptr)) return false;
  head.resize(got);
  auto cert = winsec::CertificateTable(head);
  return cert && (cert->offset != 0 || cert->size != 0);
}

base::Error VerifyTrust(const std::string& path) {
  auto wide = winsec::WidePath(path);
  if (!wide) return wide.error();
  base::Handle h(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.Valid()) return winsec::SystemError("opening " + BaseName(path), GetLastError());
  // Revocation where it can be asked; a computer that cannot ask (off the
  // network, or no revocation server named) is answered as without it.
  LONG r = Trust(*wide, h.Get(), true);
  if (RevocationUnknown(static_cast<uint32_t>(r))) r = Trust(*wide, h.Get(), false);
  const bool table = static_cast<uint32_t>(r) == kTrustNoSignature && HasCertificateTable(h.Get());
  return TrustVerdict(BaseName(path), static_cast<uint32_t>(r), table);
}

// Wine's trust provider takes a signature whose chain ends in no root of the
// ROOT store at all (it passes partial chains), so the signer's chain is
// built once more here and must end in a trusted root with every
// certificate's signature holding. Time validity stays WinVerifyTrust's: a
// time-stamped signature outlives its certificate. Each check has a chain
// engine of its own: Wine's default engine keeps the ROOT store as it was at
// its first use, and the service runs for months.
base::Error ChainTrusted(PCCERT_CONTEXT cert, HCERTSTORE extra, const std::string& name) {
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The structure as it was before the exclusive roots: every version of
  // Windows takes that size, and Wine takes no later one.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine))
    return base::Errorf("%s: the signature does not hold: %w", name,
                        winsec::SystemError("CertCreateCertificateChainEngine", GetLastError()));
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  BOOL built = CertGetCertificateChain(engine, cert, nullptr, extra, &para, 0, nullptr, &chain);
  DWORD built_err = built ? 0 : GetLastError();
  const DWORD status = built ? chain->TrustStatus.dwErrorStatus : 0;
  if (chain) CertFreeCertificateChain(chain);
  CertFreeCertificateChainEngine(engine);
  if (!built)
    return base::Errorf("%s: the signature does not hold: %w", name,
                        winsec::SystemError("CertGetCertificateChain", built_err));
  LONG r = 0;
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    r = TRUST_E_CERT_SIGNATURE;
  else if (status & CERT_TRUST_IS_EXPLICIT_DISTRUST)
    r = TRUST_E_EXPLICIT_DISTRUST;
  else if (status & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC))
    r = CERT_E_CHAINING;
  else if (status & CERT_TRUST_IS_UNTRUSTED_ROOT)
    r = CERT_E_UNTRUSTEDROOT;
  if (r == 0) return {};
  return base::Errorf("%s: the signature does not hold: %w", name, HResult(r));
}

base::Result<Signer> SignerCertificate(const std::string& path) {
  auto wide = winsec::WidePath(path);
  if (!wide) return base::Fail(wide.error());
  const std::string name = BaseName(path);
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide->c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &msg, nullptr))
    return base::Fail(
        base::Errorf("reading the signature of %s: %w", name, winsec::SystemError("CryptQueryObject", GetLastError())));
  struct Close {
    HCERTSTORE s;
    HCRYPTMSG m;
    PCCERT_CONTEXT c = nullptr;
    ~Close() {
      if (c) CertFreeCertificateContext(c);
      CertCloseStore(s, 0);
      CryptMsgClose(m);
    }
  } closer{store, msg};
  DWORD size = 0;
  if (!CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || size == 0)
    return base::Fail(
        base::Errorf("reading the signer of %s: %w", name, winsec::SystemError("CryptMsgGetParam", GetLastError())));
  std::string info(size, '\0');
  if (!CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size))
    return base::Fail(
        base::Errorf("reading the signer of %s: %w", name, winsec::SystemError("CryptMsgGetParam", GetLastError())));
  PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                   CERT_FIND_SUBJECT_CERT, info.data(), nullptr);
  if (!cert)
    return base::Fail(base::Errorf("finding the signer's certificate in %s: %w", name,
                                   winsec::SystemError("CertFindCertificateInStore", GetLastError())));
  closer.c = cert;
  if (base::Error e = ChainTrusted(cert, store, name)) return base::Fail(e);
  Signer s;
  s.Subject.assign(reinterpret_cast<const char*>(cert->pCertInfo->Subject.pbData), cert->pCertInfo->Subject.cbData);
  DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  std::wstring display(n < 1 ? 1 : n, L'\0');
  CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, display.data(),
                     static_cast<DWORD>(display.size()));
  display.resize(wcsnlen(display.c_str(), display.size()));
  auto narrow = winsec::Narrow(display);
  if (!narrow) return base::Fail(narrow.error());
  s.Name = *narrow;
  return s;
}

class WindowsDownload final : public DownloadFile {
 public:
  WindowsDownload(std::string path, base::Handle h) : path_(std::move(path)), h_(std::move(h)) {}
  const std::string& Path() const override { return path_; }
  base::Error Write(std::string_view data) override {
    while (!data.empty()) {
      DWORD part = data.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(data.size());
      DWORD wrote = 0;
      if (!WriteFile(h_.Get(), data.data(), part, &wrote, nullptr) || wrote == 0)
        return winsec::SystemError("write " + path_, GetLastError());
      data.remove_prefix(wrote);
    }
    return {};
  }
  base::Error Close() override {
    base::Handle h = std::move(h_);
    if (!FlushFileBuffers(h.Get())) {
      DWORD e = GetLastError();
      return winsec::SystemError("sync " + path_, e);
    }
    if (!h.Close()) return winsec::SystemError("close " + path_, GetLastError());
    return {};
  }

 private:
  std::string path_;
  base::Handle h_;
};

}  // namespace

base::Result<std::unique_ptr<DownloadFile>> CreateTemp(const std::string& folder, std::string_view prefix) {
  // A download lies in the settings folder: it names its owner too.
  auto sec = base::NewSecurity::For(base::NewSecurity::Kind::kInherited);
  if (!sec) return base::Fail(base::Errorf("create in %s: %w", folder, sec.error()));
  for (int i = 0; i < 16; ++i) {
    auto r = base::RandomBytes(6);
    if (!r) return base::Fail(r.error());
    std::string path = folder + "\\" + std::string(prefix) + base::EncodeHex(*r);
    auto wide = winsec::WidePath(path);
    if (!wide) return base::Fail(wide.error());
    base::Handle h(CreateFileW(wide->c_str(), GENERIC_WRITE, 0, static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes()),
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.Valid()) return std::unique_ptr<DownloadFile>(new WindowsDownload(path, std::move(h)));
    DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS)
      return base::Fail(winsec::SystemError("create " + path, e));
  }
  return base::Fail(base::Error::New("create " + folder + "\\" + std::string(prefix) + "*: no free name"));
}

base::Error Replace(const std::string& from, const std::string& to) {
  auto f = winsec::WidePath(from);
  auto t = winsec::WidePath(to);
  if (!f) return f.error();
  if (!t) return t.error();
  if (!MoveFileExW(f->c_str(), t->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return winsec::SystemError("rename " + from + " " + to, GetLastError());
  return {};
}

base::Result<Signer> FileSigner(const std::string& path) {
  if (base::Error e = VerifyTrust(path)) return base::Fail(e);
  return SignerCertificate(path);
}

base::Error Start(const std::string& path, const std::vector<std::string>& args, const base::LogFunc& log) {
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  auto cmd = winsec::Widen(winsec::CommandLine(all));
  auto exe = winsec::Widen(path);
  auto dir = winsec::Widen(base::PathText(base::U8Path(path).parent_path()));
  if (!cmd) return cmd.error();
  if (!exe) return exe.error();
  if (!dir) return dir.error();
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const base::Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                     OPEN_EXISTING, 0, nullptr));
  // The installer inherits the null device and nothing else: the service's
  // inheritable handles (Windows sockets are, the dashboard's listeners
  // among them) would keep its port taken after the service has stopped.
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  const bool inherit = nul.Valid();
  winsec::InheritOnly only({nul.Get()});
  if (inherit) {
    if (base::Error e = only.Attach(si)) return base::Errorf("starting %s: %w", BaseName(path), e);
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul.Get();
  }
  PROCESS_INFORMATION pi{};
  auto start = [&](DWORD flags) {
    std::wstring line = *cmd;  // CreateProcessW may write into it
    if (inherit) flags |= EXTENDED_STARTUPINFO_PRESENT;
    return CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags, nullptr,
                          dir->c_str(), &si.StartupInfo, &pi);
  };
  BOOL ok = start(CREATE_BREAKAWAY_FROM_JOB | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP);
  DWORD err = ok ? 0 : GetLastError();
  bool inside = false;
  if (!ok && err == ERROR_ACCESS_DENIED) {
    inside = true;
    ok = start(CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP);
    err = ok ? 0 : GetLastError();
  }
  if (!ok) return winsec::SystemError("starting " + BaseName(path), err);
  const base::Handle process(pi.hProcess), thread(pi.hThread);  // not waited for
  if (inside)
    base::Logf(log,
               "update: the service's job lets no program leave it: the installer of %s runs inside it and may "
               "end when it stops the service",
               BaseName(path));
  return {};
}

}  // namespace orvane::update
