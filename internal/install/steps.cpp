#include "internal/install/steps.h"

#include "internal/base/format.h"

namespace orvane::install {
namespace {

// The mark a remark wraps directly; a wrapper of a remark wraps the remark.
const base::Error& NoteMark() {
  static const base::Error mark = base::Error::New("note");
  return mark;
}

std::vector<base::Error> UndoSteps(const std::vector<Step>& steps, size_t upto, const Progress& progress) {
  std::vector<base::Error> errs;
  for (size_t i = upto; i-- > 0;) {
    const auto& u = steps[i].Undo;
    if (!u || !u->Do) continue;
    progress("undo  " + u->What);
    base::Error err = u->Do();
    if (!err) continue;
    progress("      did not work: " + err.Text());
    errs.push_back(base::Errorf("then %s: %w", u->What, err));
  }
  return errs;
}

}  // namespace

base::Error Note(std::string text) { return base::Error::Wrap(std::move(text), {NoteMark()}); }

bool IsNote(const base::Error& err) { return err && err.Causes().size() == 1 && err.Causes()[0].SameAs(NoteMark()); }

base::Error Run(const std::vector<Step>& steps, bool dry_run, const Progress& progress) {
  const size_t n = steps.size();
  for (size_t i = 0; i < n; ++i) {
    const Step& s = steps[i];
    progress(base::Format("%d/%d  %s", i + 1, n, s.What));
    if (dry_run || !s.Do) continue;
    base::Error err = s.Do();
    if (!err) continue;
    if (IsNote(err)) {
      progress("      note: " + err.Text());
      continue;
    }
    std::vector<base::Error> all{base::Errorf("step %d (%s): %w", i + 1, s.What, err)};
    for (auto& e : UndoSteps(steps, i + 1, progress)) all.push_back(std::move(e));
    return base::Join(std::move(all));
  }
  return {};
}

}  // namespace orvane::install
