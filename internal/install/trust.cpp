/*
 * Decides whether an elevated run may use a settings folder, and gets one ready. Both trustedData
 * and prepareData go by winsec::FolderReason, which reads the folder through the small tree
 * adapter and returns an empty reason for a trusted one. OpenJournal hands the same check to the
 * install log.
 */
#include "internal/install/trust.h"

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/time_layouts.h"
#include "internal/install/steps.h"

namespace orvane::install {
namespace {

// Lets FolderReason walk a Files; it keeps a reference, so it must not outlive p_.
class tree final : public winsec::Tree {
 public:
  explicit tree(Files& p) : p_(p) {}
  base::Result<winsec::Entry> Inspect(const std::string& path) override { return p_.Inspect(path); }
  base::Result<std::vector<std::string>> List(const std::string& path) override { return p_.List(path); }

 private:
  Files& p_;
};

}  // namespace

bool trustedData(Files& p, const std::string& path) {
  tree t(p);
  return winsec::FolderReason(t, path).empty();
}

base::Error prepareData(Files& p, const std::string& path, const base::Time& now, PlanResult& result) {
  auto top = p.Inspect(path);
  // Only a missing folder is simply created. Any other error goes on to FolderReason, so a folder
  // that cannot be read is moved aside instead.
  if (!top && base::Is(top.error(), base::ErrNotExist)) {
    if (auto err = p.CreateFolder(path)) return base::Errorf("creating %s: %w", path, err);
    return {};
  }
  tree t(p);
  const std::string reason = winsec::FolderReason(t, path);
  if (reason.empty()) return p.LockFolder(path);

  // A name of its own: one moved aside in the same second (an install, then
  // the service's start) keeps its name, and this one takes the next number.
  const std::string stamped = path + ".untrusted-" + now.Format(base::layout::FileStamp);
  std::string aside = stamped;
  // Tries the plain stamp, then "-2", "-3" and so on up to kMaxAsideNumber.
  for (int n = 2; n <= kMaxAsideNumber && p.Exists(aside); ++n) aside = base::Format("%s-%d", stamped, n);
  if (auto err = p.Rename(path, aside))
    return base::Errorf("%s may not be used (%s), and it could not be moved aside: %w", path, reason, err);
  // Recorded before the new folder is made, so the caller learns where the old one went even if
  // that fails.
  result.MovedAside = aside;
  if (auto err = p.CreateFolder(path)) return base::Errorf("creating %s: %w", path, err);
  return Note(base::Format("%s was not the administrators' alone (%s): it was moved aside to %s, and a new one made",
                           path, reason, aside));
}

std::unique_ptr<Journal> OpenJournal(Platform& p, bool no_settings, const base::Clock& clock) {
  const bool elevated = p.Elevated();
  // An empty path stands for no settings folder. The check passed below refers to p, so the
  // platform must outlive the journal.
  const std::string data = elevated && !no_settings ? p.DataFolder() : "";
  return std::make_unique<Journal>(p.TempFolder(), elevated, data,
                                   [&p](const std::string& folder) { return trustedData(p, folder); }, clock);
}

}  // namespace orvane::install
