#include "internal/base/format.h"
#include "internal/update/platform.h"

namespace orvane::update {

base::Result<Signer> FileSigner(const std::string& path) {
  return base::Fail(base::Errorf("%w: the signer of %s cannot be checked here", ErrPlatform, path));
}

base::Error Start(const std::string& path, const std::vector<std::string>&, const base::LogFunc&) {
  return base::Errorf("%w: an installer (%s) is started only on Windows", ErrPlatform, path);
}

}  // namespace orvane::update
