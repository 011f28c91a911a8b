// Windows security descriptors do not exist here: file trust on this system
// goes by owner and mode in the packages that need it.
#include "internal/winsec/security.h"

#include <filesystem>
#include <system_error>

#include "internal/base/format.h"

namespace orvane::winsec {

namespace {

const base::Error kUnsupported = base::Error::New("not supported on this system");

// Both calls fail, so FolderReason over this tree answers "cannot be read" and never the empty
// string that stands for a trusted folder.
class unsupportedTree final : public Tree {
 public:
  base::Result<Entry> Inspect(const std::string&) override { return base::Fail(kUnsupported); }
  base::Result<std::vector<std::string>> List(const std::string&) override { return base::Fail(kUnsupported); }
};

}  // namespace

Tree& SystemTree() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static unsupportedTree tree;
  return tree;
}

base::Result<Entry> Inspect(const std::string&) { return base::Fail(kUnsupported); }
base::Result<Descriptor> DescribeHandle(void*) { return base::Fail(kUnsupported); }
base::Result<Descriptor> DescribeSDDL(const std::string&) { return base::Fail(kUnsupported); }
base::Result<std::string> ProcessUser() { return base::Fail(kUnsupported); }
base::Result<bool> Elevated() { return base::Fail(kUnsupported); }
base::Error SetProtectedList(const std::string&, const std::string&) { return kUnsupported; }
base::Error CreateFolder(const std::string&, const std::string&) { return kUnsupported; }

base::Error RemoveTree(const std::string& path) {
  // With an error_code the call reports file-system failures through ec instead of throwing them.
  // A path that does not exist leaves ec clear, so removing nothing is a success here too.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return base::Errorf("remove %s: %s", path, ec.message());
  return {};
}

}  // namespace orvane::winsec
