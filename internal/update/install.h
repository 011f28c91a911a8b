// The install of an update: its errors and their code words for the
// dashboard, and the comparison of two signers' organizations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/update/platform.h"

namespace orvane::update {

extern const base::Error ErrNoUpdate;      // "update: no newer version is available for this computer"
extern const base::Error ErrNotSupported;  // "update: on this system a new version is put in place by hand"
extern const base::Error ErrNotService;    // "update: only the installed service installs an update; ..."
extern const base::Error ErrInstallBusy;   // "update: an update is already on its way"
extern const base::Error ErrDownload;      // "update: the installer could not be fetched"
extern const base::Error ErrBadFile;       // "update: the installer fetched is not the one the manifest names"
extern const base::Error ErrSigner;        // "update: the installer is not signed by whoever signed this program"
extern const base::Error ErrLaunch;        // "update: the installer could not be started"

// The dashboard's word for an install error: "no_update", ..., "launch", or
// "failed" for any other.
std::string Code(const base::Error& err);

// The organization and country values of a DER subject name, each sorted
// without repeats; comparable when it decodes and has at least one of each.
struct Company {
  std::vector<std::string> Organizations, Countries;
  bool Comparable = false;
};
Company CompanyOf(std::string_view der);

// Whether two signers are the same company: both comparable, with equal
// organizations and countries. The display names take no part.
bool SameSigner(const Signer& a, const Signer& b);

// The arguments a downloaded installer is started with.
inline const std::vector<std::string> kInstallArgs = {"/S", "--update"};

// The installer's file name for a version.
std::string InstallerName(std::string_view version);

}  // namespace orvane::update
