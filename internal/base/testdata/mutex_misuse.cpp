// Uses of base::Mutex that the thread-safety analysis must refuse, one per
// MISUSE value; without one, the file is the correct use and compiles clean.
#include "internal/base/mutex.h"

namespace {

using orvane::base::Mutex;
using orvane::base::MutexLock;
using orvane::base::MutexUnlock;
using orvane::base::ReaderLock;
using orvane::base::SharedMutex;

struct Guarded {
  Mutex outer;
  Mutex inner ACQUIRED_AFTER(outer);
  int a GUARDED_BY(outer) = 0;
  int b GUARDED_BY(inner) = 0;
  SharedMutex rw;
  int c GUARDED_BY(rw) = 0;

  void bumpA() REQUIRES(outer) { ++a; }
  void takesOuter() EXCLUDES(outer) { MutexLock l(outer); ++a; }

  void use() {
    {
      MutexLock l(outer);
      bumpA();
      MutexLock m(inner);
      ++b;
    }
    {
      ReaderLock r(rw);
      (void)c;
    }
#if MISUSE == 1  // a field written without its lock
    ++a;
#elif MISUSE == 2  // a function that needs the lock called without it
    bumpA();
#elif MISUSE == 3  // the locks taken against their order
    MutexLock m(inner);
    MutexLock l(outer);
#elif MISUSE == 4  // a field written under a shared lock
    ReaderLock r(rw);
    ++c;
#elif MISUSE == 5  // a field touched while the lock is let go
    MutexLock l(outer);
    MutexUnlock u(outer);
    ++a;
#elif MISUSE == 6  // a function that takes the lock called with it held
    MutexLock l(outer);
    takesOuter();
#endif
  }
};

}  // namespace

int main() {
  Guarded g;
  g.use();
}
