// Mutexes whose rules the compiler checks. Clang's thread-safety analysis
// (-Wthread-safety, an error in every clang tree) reads the attributes
// below: a field marked GUARDED_BY(mu) touched without mu held, a function
// marked REQUIRES(mu) called without it, or two locks taken against their
// declared order (ACQUIRED_AFTER, ACQUIRED_BEFORE) fail the build. Under
// g++ and mingw the macros expand to nothing, and the types are the
// standard ones underneath, with nothing added. An order can be declared
// only with locks the declaring class may name (not another class's
// private ones), so the order between packages stays in words, in each
// package's main header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define ORVANE_THREAD_ATTR(x) __attribute__((x))
#else
#define ORVANE_THREAD_ATTR(x)
#endif

// On a type: it is a lock. On a guard type: it holds a lock for its scope.
#define CAPABILITY(name) ORVANE_THREAD_ATTR(capability(name))
#define SCOPED_CAPABILITY ORVANE_THREAD_ATTR(scoped_lockable)
// On a field: the lock that guards it, or (PT_) the data it points to.
#define GUARDED_BY(mu) ORVANE_THREAD_ATTR(guarded_by(mu))
#define PT_GUARDED_BY(mu) ORVANE_THREAD_ATTR(pt_guarded_by(mu))
// On a lock field: the locks it is taken after or before when both are held.
#define ACQUIRED_AFTER(...) ORVANE_THREAD_ATTR(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) ORVANE_THREAD_ATTR(acquired_before(__VA_ARGS__))
// On a function: the caller holds these.
#define REQUIRES(...) ORVANE_THREAD_ATTR(requires_capability(__VA_ARGS__))
// On a function: the caller must not hold these (it takes them itself).
#define EXCLUDES(...) ORVANE_THREAD_ATTR(locks_excluded(__VA_ARGS__))
// On the functions of a lock or guard: what they take and give back.
#define ACQUIRE(...) ORVANE_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ORVANE_THREAD_ATTR(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ORVANE_THREAD_ATTR(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ORVANE_THREAD_ATTR(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ORVANE_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
// On a function the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS ORVANE_THREAD_ATTR(no_thread_safety_analysis)

namespace orvane::base {

class MutexLock;

// A std::mutex the analysis knows as a lock. The lower-case names make it a
// standard Lockable too.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex from construction to the end of its scope, like
// std::unique_lock: it may let go early (Unlock) and take it again (Lock),
// and waits on a std::condition_variable with the lock held around the
// wait, as the analysis assumes. A predicate that reads guarded fields is
// checked as a function of its own: mark the lambda REQUIRES(mu), or wait
// in a loop in the caller.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    held_ = false;
    mu_.unlock();
  }
  void Lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

  void Wait(std::condition_variable& cv) {
    Adopted a(mu_);
    cv.wait(a.lock);
  }
  template <typename Pred>
  void Wait(std::condition_variable& cv, Pred ready) {
    Adopted a(mu_);
    cv.wait(a.lock, std::move(ready));
  }
  // False when the time passed first (with ready still false).
  template <typename Clock, typename Duration, typename Pred>
  bool WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& t, Pred ready) {
    Adopted a(mu_);
    return cv.wait_until(a.lock, t, std::move(ready));
  }
  template <typename Clock, typename Duration>
  std::cv_status WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& t) {
    Adopted a(mu_);
    return cv.wait_until(a.lock, t);
  }
  template <typename Rep, typename Period, typename Pred>
  bool WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& d, Pred ready) {
    Adopted a(mu_);
    return cv.wait_for(a.lock, d, std::move(ready));
  }

 private:
  // The held std::mutex lent to a std::unique_lock for one wait, and taken
  // back held whatever way the wait ends (a predicate may throw).
  struct Adopted {
    explicit Adopted(Mutex& mu) : lock(mu.mu_, std::adopt_lock) {}
    ~Adopted() { lock.release(); }
    std::unique_lock<std::mutex> lock;
  };

  Mutex& mu_;
  bool held_ = true;
};

// A std::shared_mutex the analysis knows as a read-write lock.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a SharedMutex exclusively for its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex shared (with other readers) for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Lets go of a held Mutex for its scope and takes it back on every way out,
// exceptions included: for a slow call (a program, an order to the UPS)
// made in the middle of work done under the lock.
class SCOPED_CAPABILITY MutexUnlock {
 public:
  explicit MutexUnlock(Mutex& mu) RELEASE(mu) : mu_(mu) { mu_.unlock(); }
  ~MutexUnlock() RELEASE() { mu_.lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace orvane::base
