/*
 * Runs a list of install steps in order and, when one fails, walks back through the undo actions.
 * Extra meaning travels inside the errors: private marks among the causes tell a remark from a
 * failure, and Vietnamese text or version strings ride beside them, read back by position. The
 * version check and the settings copy share one string that the check fills, so the check has to
 * run first. New program bytes are written to a temporary file and then renamed to their
 * destination.
 */
#include "internal/install/steps.h"

#include <cctype>
#include <utility>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/install/path.h"
#include "internal/update/version.h"

namespace orvane::install {
namespace {

// The mark a remark wraps directly; a wrapper of a remark wraps the remark.
const base::Error& NoteMark() {
  static const base::Error mark = base::Error::New("note");
  return mark;
}

// The mark of a plan's failure that carries its Vietnamese text.
const base::Error& ViMark() {
  static const base::Error mark = base::Error::New("vi");
  return mark;
}

// The mark of a failure that carries its own Vietnamese words.
const base::Error& BilingualMark() {
  static const base::Error mark = base::Error::New("bilingual");
  return mark;
}

// Falls back to the English What when there is no Vietnamese text. The result refers into s, so s
// must outlive its use.
const std::string& vi(const Step& s) { return s.Vi.empty() ? s.What : s.Vi; }

// The cause of a failed step or undo in Vietnamese: a Bilingual error's own
// words; any other error's text is the system's or the program's English,
// given in parentheses after the general word.
std::string viCause(const base::Error& err) {
  const auto& c = err.Causes();
  // Looks only at err itself: a Bilingual error wrapped in another one gets the general phrase
  // instead of its own words.
  if (c.size() >= 2 && c[0].SameAs(BilingualMark())) return c[1].Text();
  return "không thực hiện được (" + err.Text() + ")";
}

// The undo errors, and their lines in Vietnamese.
std::vector<base::Error> UndoSteps(const std::vector<Step>& steps, size_t upto, const Progress& progress,
                                   std::string& viText) {
  std::vector<base::Error> errs;
  // Counts down without wrapping the unsigned index: upto 3 visits 2, 1, 0.
  for (size_t i = upto; i-- > 0;) {
    const auto& u = steps[i].Undo;
    // An undo without a Needed test runs unconditionally. One that fails is recorded below and the
    // earlier steps are still undone.
    if (!u || !u->Do || (u->Needed && !u->Needed())) continue;
    progress("undo  " + u->What);
    base::Error err = u->Do();
    if (!err) continue;
    progress("      did not work: " + err.Text());
    errs.push_back(base::Errorf("then %s: %w", u->What, err));
    viText += base::Format("\nrồi %s: %s", vi(*u), viCause(err));
  }
  return errs;
}

}  // namespace

base::Error Note(std::string text) { return base::Error::Wrap(std::move(text), {NoteMark()}); }

// A remark has the mark as its sole cause. Adding context around a Note therefore turns it into a
// failure for Run.
bool IsNote(const base::Error& err) { return err && err.Causes().size() == 1 && err.Causes()[0].SameAs(NoteMark()); }

base::Error Run(const std::vector<Step>& steps, bool dry_run, const Progress& progress) {
  const size_t n = steps.size();
  for (size_t i = 0; i < n; ++i) {
    const Step& s = steps[i];
    progress(base::Format("%d/%d  %s", i + 1, n, s.What));
    // A dry run announces each step but calls nothing, so it also triggers no undo.
    if (dry_run || !s.Do) continue;
    base::Error err = s.Do();
    if (!err) continue;
    if (IsNote(err)) {
      progress("      note: " + err.Text());
      continue;
    }
    std::vector<base::Error> all{base::Errorf("step %d (%s): %w", i + 1, s.What, err)};
    std::string viText = base::Format("bước %d (%s): %s", i + 1, vi(s), viCause(err));
    // Passing i + 1 includes the failed step's own undo, since it may have done part of its work:
    // a failure at index 2 undoes 2, 1, 0.
    for (auto& e : UndoSteps(steps, i + 1, progress, viText)) all.push_back(std::move(e));
    base::Error joined = base::Join(std::move(all));
    // The same text and chain, with the Vietnamese words riding along.
    return base::Error::Wrap(joined.Text(), {joined, ViMark(), base::Error::New(std::move(viText))});
  }
  return {};
}

std::string InVietnamese(const base::Error& err) {
  const auto& c = err.Causes();
  // Matches the exact cause list Run builds: joined error, mark, text. An error that wraps Run's
  // result yields an empty string.
  if (c.size() == 3 && c[1].SameAs(ViMark())) return c[2].Text();
  return "";
}

base::Error Bilingual(std::string en, std::string vi, std::vector<base::Error> causes) {
  // The mark and the words must come first, because viCause reads them at positions 0 and 1; the
  // real causes follow.
  causes.insert(causes.begin(), {BilingualMark(), base::Error::New(std::move(vi))});
  return base::Error::Wrap(std::move(en), std::move(causes));
}

void PlanResult::Arm(std::function<base::Error()> action) {
  // The first action armed wins; later ones are ignored until Finish takes it.
  if (!finish_) finish_ = std::move(action);
}

base::Error PlanResult::Finish() {
  // Emptied before the call, so a second Finish runs nothing and reports success.
  auto action = std::exchange(finish_, nullptr);
  return action ? action() : base::Error{};
}

const base::Error ErrUnsupported = base::Error::New("not supported on this system");
const base::Error ErrAdminRequired = base::Error::New("administrator rights are required");
const base::Error ErrNewerInstalled = base::Error::New("a newer version of Orvane UPS is installed");

// FindNewerInstalled reads these causes by index: mark, installed version, offered version. Change
// both together.
base::Error NewerInstalled::Err() const {
  // The two versions ride along as causes, so that the refusal can be told
  // in words further up.
  return base::Error::Wrap(
      base::Format("version %s is installed, newer than this one (%s); to go back to it anyway: install "
                   "--allow-downgrade",
                   Installed, Version),
      {ErrNewerInstalled, base::Error::New(Installed), base::Error::New(Version)});
}

std::optional<NewerInstalled> FindNewerInstalled(const base::Error& err) {
  if (!err) return std::nullopt;
  const auto& c = err.Causes();
  // Run's own result also has three causes, but its first is the joined error, so the search goes
  // on into the causes, depth first.
  if (c.size() == 3 && c[0].SameAs(ErrNewerInstalled)) return NewerInstalled{c[1].Text(), c[2].Text()};
  for (const auto& e : c)
    if (auto n = FindNewerInstalled(e)) return n;
  return std::nullopt;
}

// Only a refused downgrade stops the run; the other outcomes are success or a Note, which Run
// reports and passes over.
base::Error checkVersion(const std::string& installed, const std::string& version, bool allow_downgrade) {
  if (installed.empty()) return {};
  update::Order o = update::CompareVersions(version, installed);
  if (!o.comparable)
    return Note(base::Format("version %s is installed; %s cannot be compared with it and replaces it", installed,
                             version));
  // The order is that of the offered version against the installed one, so negative means going
  // back.
  if (o.order < 0) {
    if (!allow_downgrade) return NewerInstalled{installed, version}.Err();
    return Note(base::Format("version %s is installed; going back to %s as asked (--allow-downgrade)", installed,
                             version));
  }
  if (o.order > 0) return Note(base::Format("version %s is installed; %s replaces it", installed, version));
  return Note(base::Format("version %s is installed; installing it again", installed));
}

// Takes the second word only if the first is the program's name: "orvane-ups 1.2.3\n" gives
// "1.2.3", while "orvane-ups" alone gives an empty string.
std::string versionFromOutput(std::string_view out) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < out.size() && words.size() < 2) {
    while (i < out.size() && std::isspace(static_cast<unsigned char>(out[i]))) ++i;
    size_t b = i;
    while (i < out.size() && !std::isspace(static_cast<unsigned char>(out[i]))) ++i;
    // Trailing whitespace leaves i equal to b, and no empty word is stored.
    if (i > b) words.push_back(out.substr(b, i - b));
  }
  if (words.size() < 2 || words[0] != "orvane-ups") return "";
  return std::string(words[1]);
}

// A missing program, a failed run and unexpected output all give an empty string, which
// checkVersion treats as nothing installed.
std::string programVersion(Platform& p, const std::string& path) {
  if (!p.Exists(path)) return "";
  auto out = p.RunVersion(path);
  return out ? versionFromOutput(*out) : "";
}

// Keeps the result a single file name part of at most 40 characters: separators become '_', as
// does a leading dot, so "../1" gives "_._1". Different versions can map to the same name.
std::string fileSafe(std::string_view version) {
  std::string out;
  for (size_t i = 0; i < version.size() && out.size() < 40; ++i) {
    char c = version[i];
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                (c == '.' && i > 0);
    out += keep ? c : '_';
  }
  return out;
}

base::Error backupConfig(Files& p, const std::string& data, const std::string& installed,
                         const std::string& version) {
  if (installed.empty() || installed == version) return {};
  auto bytes = p.ReadFileAtMost(Join(data, "config.json"), kSettingsCopyLimit);
  if (!bytes) {
    // No settings file means nothing to keep; any other read error fails the step.
    if (base::Is(bytes.error(), base::ErrNotExist)) return {};
    return bytes.error();
  }
  const std::string name = "config.json." + fileSafe(installed) + ".bak";
  if (auto err = p.WriteFile(Join(data, name), *bytes, 0644)) return err;
  return Note(base::Format("the settings of version %s are kept as %s", installed, name));
}

std::vector<Step> versionSteps(Platform& p, const std::string& version, bool allow_downgrade, const std::string& data,
                               std::function<std::string()> installed_version,
                               std::shared_ptr<std::string> installed) {
  // A caller that passes its own string can read the installed version from it once the check has
  // run.
  if (!installed) installed = std::make_shared<std::string>();
  // The version is asked for when the step runs, not when the list is built, so a dry run never
  // asks.
  Step check{"Check the version installed now: an older one never replaces it without --allow-downgrade",
             [installed, installed_version, version, allow_downgrade] {
               *installed = installed_version();
               return checkVersion(*installed, version, allow_downgrade);
             },
             nullptr};
  // Holds p by reference, so p must outlive the steps. The shared string is read only at run time,
  // after the check has set it.
  Step copy{"Keep a copy of the settings, as config.json.<version installed now>.bak in " + data,
            [&p, installed, data, version] { return backupConfig(p, data, *installed, version); }, nullptr};
  return {std::move(check), std::move(copy)};
}

base::Error copyFrom(Files& p, const std::string& bytes, const std::string& dest) {
  // Created in the destination's own folder, so the rename does not have to cross volumes.
  auto tmp = p.CreateTemp(Dir(dest), ".orvane-ups-");
  if (!tmp) return tmp.error();
  base::Error err = p.WriteFile(*tmp, bytes, 0755);
  if (!err) err = p.Rename(*tmp, dest);
  // The removal's result is dropped so that the write or rename error is the one reported.
  if (err) (void)p.Remove(*tmp);
  return err;
}

base::Error copyFile(Files& p, const std::string& source, const std::string& dest) {
  auto bytes = p.ReadFile(source);
  if (!bytes) return bytes.error();
  return copyFrom(p, *bytes, dest);
}

// The bytes come from the held file; source serves only the message. Without a held file it fails
// rather than reading the path again.
base::Error copyProgram(Files& p, const std::string& dest, const std::string& source, HeldFile* held) {
  if (!held) return base::Errorf("%s was not held open from the start: it is not copied", source);
  auto bytes = held->ReadAll();
  if (!bytes) return bytes.error();
  return copyFrom(p, *bytes, dest);
}

}  // namespace orvane::install
