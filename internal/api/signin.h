// The PIN sign-in record of local-network browsers: wrong PINs in a row and
// the lockout they earned. One sign-in at a time is checked (serial), so
// that two guesses never both count as the first.
#pragma once

#include <cstdint>

#include "internal/base/mutex.h"
#include "internal/base/time.h"

namespace orvane::api {

class SignIn {
 public:
  // Held by the sign-in route across the PIN check and the note of a
  // lockout to the agent; the record's own lock is taken inside it.
  base::Mutex serial;

  // What the record holds.
  struct Record {
    int64_t Fails = 0;       // wrong PINs in a row
    base::Time LockedUntil;  // the lockout's end; zero: none
  };
  Record RecordNow() const EXCLUDES(mu_);
  // Puts a record in place (for tests that begin from one).
  void Replace(Record r) EXCLUDES(mu_);

  // How long the lockout still holds at now; zero or less: none.
  base::Duration LockedFor(const base::Time& now) const EXCLUDES(mu_);
  // A right PIN: the wrong ones in a row start again.
  void Passed() EXCLUDES(mu_);
  // A wrong PIN at now: the count in a row with it, and the lockout from
  // now that it earned (lockFor).
  struct Failure {
    int64_t InARow = 0;
    base::Duration Lock;
  };
  Failure Failed(const base::Time& now) EXCLUDES(mu_);
  // A new PIN: no wrong one so far, and no lockout.
  void Clear() EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_ ACQUIRED_AFTER(serial);  // held only to read or change the record
  Record record_ GUARDED_BY(mu_);
};

}  // namespace orvane::api
