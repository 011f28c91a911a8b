/*
 * Pins down how Run walks a plan: the order of actions and undos, the progress lines, and the text
 * and chain of the error it returns. The helper Plan builds the steps for all tests but the one on
 * notes; its actions and undos append to ran while the Sink callback fills lines, so one run
 * leaves two records to compare. A test that needs other behaviour changes the vector from Make
 * before handing it to Run.
 */
#include "internal/install/steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::install {
namespace {

using base::Error;

// Three steps with an undo each, the middle one without; the step at fail
// (1-based, 0 for none) fails, and the undo named in bad_undo fails too.
struct Plan {
  std::vector<std::string> ran;  // actions and undos in the order they ran
  // What Run reported through Sink, one entry per call.
  std::vector<std::string> lines;
  // Kept as members so that a test can ask with Is whether this error is still in the chain Run
  // returns.
  Error boom = Error::New("boom");
  Error undo_boom = Error::New("undo broke");

  // The steps capture this, so the Plan must stay alive and in place until Run has returned. The
  // loop's locals are captured by value, since they are gone by the time a step runs.
  std::vector<Step> Make(int fail, const std::string& bad_undo = "") {
    std::vector<Step> steps;
    for (int i = 1; i <= 3; ++i) {
      std::string name = "s" + std::to_string(i);
      Step s;
      s.What = "Step " + name;
      s.Do = [this, name, i, fail]() -> Error {
        ran.push_back(name);
        return i == fail ? boom : Error{};
      };
      // Step 2 has no undo, so a failure at 2 or 3 also shows that Run passes over a missing one:
      // with fail = 2 only u1 is run.
      if (i != 2) {
        std::string uname = "u" + std::to_string(i);
        auto u = std::make_shared<Step>();
        u->What = "Undo " + name;
        u->Do = [this, uname, bad_undo]() -> Error {
          ran.push_back(uname);
          return uname == bad_undo ? undo_boom : Error{};
        };
        s.Undo = u;
      }
      steps.push_back(std::move(s));
    }
    return steps;
  }
  Progress Sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

TEST(Run, EachStepFailingInTurnUndoesItAndEveryEarlierOneLastFirst) {
  struct Case {
    int fail;
    std::vector<std::string> ran;
    std::vector<std::string> lines;
  };
  // The step that failed is undone too, before the earlier ones: fail = 3 gives u3, then u1.
  const std::vector<Case> cases = {
      {1, {"s1", "u1"}, {"1/3  Step s1", "undo  Undo s1"}},
      {2, {"s1", "s2", "u1"}, {"1/3  Step s1", "2/3  Step s2", "undo  Undo s1"}},
      {3,
       {"s1", "s2", "s3", "u3", "u1"},
       {"1/3  Step s1", "2/3  Step s2", "3/3  Step s3", "undo  Undo s3", "undo  Undo s1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    Plan p;
    // Qualified because inside a TEST body the plain name finds testing::Test's own private Run.
    Error err = install::Run(p.Make(c.fail), false, p.Sink());
    EXPECT_EQ(p.ran, c.ran);
    EXPECT_EQ(p.lines, c.lines);
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, p.boom));
    EXPECT_EQ(err.Text(), "step " + std::to_string(c.fail) + " (Step s" + std::to_string(c.fail) + "): boom");
  }
}

TEST(Run, AFailedUndoIsShownJoinedAndDoesNotStopTheOthers) {
  Plan p;
  // Step 3 and its undo both fail. The undo's error gets an indented progress line and a "then"
  // line in the result, and u1 still runs after it.
  Error err = install::Run(p.Make(3, "u3"), false, p.Sink());
  EXPECT_EQ(p.ran, (std::vector<std::string>{"s1", "s2", "s3", "u3", "u1"}));
  EXPECT_EQ(p.lines, (std::vector<std::string>{"1/3  Step s1", "2/3  Step s2", "3/3  Step s3", "undo  Undo s3",
                                               "      did not work: undo broke", "undo  Undo s1"}));
  EXPECT_EQ(err.Text(), "step 3 (Step s3): boom\nthen Undo s3: undo broke");
  EXPECT_TRUE(Is(err, p.boom));
  EXPECT_TRUE(Is(err, p.undo_boom));
}

// The failure box's Vietnamese half: each step and undo in its own words
// (What where it has none), each cause in the words of its bilingual error,
// any other error's text in parentheses after the general word; the English
// text and the chain stay as they are.
TEST(Run, AFailureIsAlsoToldInVietnamese) {
  Plan p;
  std::vector<Step> steps = p.Make(3, "u3");
  // Only the step gets Vietnamese words; its undo has none, so the expected text below falls back
  // to "Undo s3".
  steps[2].Vi = "Bước ba";
  // Wrapping boom lets the Is check below hold although the English text no longer mentions it.
  const Error said = Bilingual("the disk is full (no space)", "đĩa đã đầy (no space)", {p.boom});
  steps[2].Do = [said] { return said; };
  Error err = install::Run(steps, false, p.Sink());
  EXPECT_EQ(err.Text(), "step 3 (Step s3): the disk is full (no space)\nthen Undo s3: undo broke");
  EXPECT_TRUE(Is(err, p.boom));
  EXPECT_TRUE(Is(err, p.undo_boom));
  EXPECT_EQ(InVietnamese(err),
            "bước 3 (Bước ba): đĩa đã đầy (no space)\nrồi Undo s3: không thực hiện được (undo broke)");
  // Only a failure built by Run has a Vietnamese account; a bare error and an empty one both give
  // an empty string.
  EXPECT_EQ(InVietnamese(p.boom), "");
  EXPECT_EQ(InVietnamese(Error{}), "");
}

// An undo with nothing to undo is neither run nor shown, nor its failure.
TEST(Run, AnUndoWithNothingToUndoIsSkipped) {
  Plan p;
  std::vector<Step> steps = p.Make(3, "u3");
  // Undo points to a const Step, so Needed is set on a copy that then takes its place. The copied
  // action would still fail as u3 if it were called, which the plain error text below rules out.
  auto u3 = std::make_shared<Step>(*steps[2].Undo);
  u3->Needed = [] { return false; };
  steps[2].Undo = u3;
  Error err = install::Run(steps, false, p.Sink());
  EXPECT_EQ(p.ran, (std::vector<std::string>{"s1", "s2", "s3", "u1"}));
  EXPECT_EQ(p.lines, (std::vector<std::string>{"1/3  Step s1", "2/3  Step s2", "3/3  Step s3", "undo  Undo s1"}));
  EXPECT_EQ(err.Text(), "step 3 (Step s3): boom");
}

TEST(Run, AllStepsPassingOrDryRunUndoesNothing) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry);
    Plan p;
    // The dry run gets a plan whose step 2 would fail, so an empty result proves that no action
    // was called. Its progress lines are the same as those of a real run.
    Error err = install::Run(p.Make(dry ? 2 : 0), dry, p.Sink());
    EXPECT_FALSE(err);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"1/3  Step s1", "2/3  Step s2", "3/3  Step s3"}));
    const std::vector<std::string> want_ran =
        dry ? std::vector<std::string>{} : std::vector<std::string>{"s1", "s2", "s3"};
    EXPECT_EQ(p.ran, want_ran);
  }
}

TEST(Run, ANoteGoesOnButAnErrorWrappingANoteFails) {
  Error note = Note("version 1.0.0 is installed; installing it again");
  EXPECT_TRUE(IsNote(note));
  EXPECT_EQ(note.Text(), "version 1.0.0 is installed; installing it again");
  // The wrapping error carries the note in its chain, yet must count as a failure: IsNote looks at
  // the error itself, not at what it wraps.
  Error wrapped = Error::Wrap("read: " + note.Text(), {note});
  EXPECT_FALSE(IsNote(wrapped));
  EXPECT_FALSE(IsNote(Error::New("plain")));

  std::vector<std::string> lines;
  int after = 0;
  // The first step has no action and just prints its line; the third counts its runs, to show
  // whether the plan got past the second.
  std::vector<Step> steps = {
      {"Informs only", nullptr, nullptr},
      {"Notes", [&] { return note; }, nullptr},
      {"After",
       [&] {
         ++after;
         return Error{};
       },
       nullptr},
  };
  EXPECT_FALSE(install::Run(steps, false, [&](const std::string& l) { lines.push_back(l); }));
  EXPECT_EQ(after, 1);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"1/3  Informs only", "2/3  Notes",
                                      "      note: version 1.0.0 is installed; installing it again", "3/3  After"}));

  // The same plan, now with a real failure at step 2. The count stays at 1 from the first run
  // because step 3 is not reached again.
  steps[1].Do = [&] { return wrapped; };
  Error err = install::Run(steps, false, [](const std::string&) {});
  EXPECT_EQ(err.Text(), "step 2 (Notes): read: version 1.0.0 is installed; installing it again");
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace orvane::install
