// Windows tests only: a test CA trusted by the system for as long as a test
// needs it.
#pragma once

#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <string>

#include "internal/base/handle_windows.h"

namespace orvane::peers {

// The machine's ROOT store for one test at a time, across processes: the test
// programs run side by side in one prefix, and Wine's registry store writes
// back on commit every certificate it read at its opening, so another
// program's store brings back a root this one removed meanwhile (and a
// check made while another writes sees a chain it did not set up). A test
// that adds a root, or counts on one being absent, holds a turn from before
// its first look at the store to its last; ok() is false when no turn came
// within two minutes.
class RootStoreTurn {
 public:
  RootStoreTurn() {
    mutex_.Reset(CreateMutexW(nullptr, FALSE, L"Local\\orvane-tests-root-store"));
    if (!mutex_.Valid()) return;
    // Abandoned: a program that held it ended in the middle; the next
    // test's Forget clears what it left.
    const DWORD got = WaitForSingleObject(mutex_.Get(), 120000);
    held_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
  }
  // Given back before the handle, a member, closes.
  ~RootStoreTurn() {
    if (held_) ReleaseMutex(mutex_.Get());
  }
  RootStoreTurn(const RootStoreTurn&) = delete;
  RootStoreTurn& operator=(const RootStoreTurn&) = delete;
  bool ok() const { return held_; }

 private:
  base::Handle mutex_;
  bool held_ = false;
};

// A certificate added to the local machine's ROOT store for the life of the
// value, during a turn (which must outlive it). The machine's store and not the user's: on Windows adding a user
// root asks the user in a window. Wine's system store (a collection) says it
// deleted a certificate without doing so, so both go through the registry
// store itself.
class StoredRoot {
 public:
  StoredRoot(const RootStoreTurn&, const std::string& der) {
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!store_) {
      error_ = GetLastError();
      return;
    }
    if (!CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, &cert_))
      error_ = GetLastError();
    else if (!CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr))  // Wine writes the registry on commit
      error_ = GetLastError();
  }
  ~StoredRoot() { Remove(); }
  StoredRoot(const StoredRoot&) = delete;
  StoredRoot& operator=(const StoredRoot&) = delete;

  // A run killed before its end leaves its root behind, which would trust
  // what the test expects refused: a stored copy goes first.
  static void Forget(const RootStoreTurn&, const std::string& der) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!store) return;
    StoredRoot::RemoveFrom(store, der);
    CertCloseStore(store, 0);
  }

  bool ok() const { return cert_ != nullptr && error_ == 0; }
  DWORD error() const { return error_; }
  bool Remove() {
    bool gone = true;
    if (cert_) gone = CertDeleteCertificateFromStore(cert_) == TRUE;  // frees cert_ too
    cert_ = nullptr;
    if (store_) CertCloseStore(store_, 0);
    store_ = nullptr;
    return gone;
  }

 private:
  static void RemoveFrom(HCERTSTORE store, const std::string& der) {
    PCCERT_CONTEXT want = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                       static_cast<DWORD>(der.size()));
    if (!want) return;
    while (PCCERT_CONTEXT old =
               CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, want, nullptr)) {
      if (!CertDeleteCertificateFromStore(old)) break;  // frees old too
    }
    CertFreeCertificateContext(want);
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }

  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT cert_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace orvane::peers
