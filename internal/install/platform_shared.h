// The parts of the installer's layer that are the same on every system: the
// folders come from sysdir, and the firewall step is the firewall package's
// Remove, which runs netsh.exe where there is one (and never fails). Only
// the layers (platform_*.cpp) include this.
#pragma once

#include <string>

#include "internal/base/file.h"
#include "internal/firewall/firewall.h"
#include "internal/install/path.h"
#include "internal/install/platform.h"
#include "internal/sysdir/sysdir.h"

namespace orvane::install {

class systemFolders : public virtual Folders {
 public:
  std::string ProgramFiles() override { return sysdir::ProgramFiles(); }
  std::string CommonAppData() override { return sysdir::ProgramData(); }
  std::string PublicFolder() override { return sysdir::Public(); }
  std::string TempFolder() override { return base::TempDir(); }
  std::string SystemFolder() override { return sysdir::System32(); }
  std::string DataFolder() override { return Join(sysdir::ProgramData(), "DuraraRAV"); }
};

class systemFirewall : public virtual Firewall {
 public:
  void RemoveFirewallRules() override { firewall::Remove(); }
};

}  // namespace orvane::install
