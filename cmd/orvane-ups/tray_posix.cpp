// The notification area is Windows': here the tray ends with a clear error.
#include "cmd/orvane-ups/tray.h"

namespace orvane::cmd {

namespace {

class noTray final : public trayPlatform {
 public:
  bool LockSession() override { return true; }
  base::Error Run(tray&) override {
    return base::Error::New("the tray icon is not supported on this system");
  }
  void TipChanged() override {}
};

}  // namespace

std::unique_ptr<trayPlatform> hostTrayPlatform() { return std::make_unique<noTray>(); }

}  // namespace orvane::cmd
