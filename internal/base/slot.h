// A mailbox with room for one value: putting replaces a value still waiting,
// so a reader always finds at most one, the newest. Readers may poll it or
// wait for it with a context. A source hands one to each subscriber.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/mutex.h"

namespace orvane::base {

template <typename T>
class Slot {
 public:
  // Replaces a waiting value; never blocks for long.
  void Put(T v) EXCLUDES(mu_) {
    std::function<void()> notify;
    {
      MutexLock lock(mu_);
      value_ = std::move(v);
      notify = notify_;
    }
    cv_.notify_all();
    if (notify) notify();
  }

  // The waiting value, if any, taken out.
  std::optional<T> TryTake() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return takeLocked();
  }

  // Waits for a value until ctx ends; nothing when it ended first.
  std::optional<T> Take(const Context& ctx) { return takeUntil(ctx, std::nullopt); }
  // Waits at most until the steady time t (or until ctx ends).
  std::optional<T> TakeUntil(const Context& ctx, SteadyTime t) { return takeUntil(ctx, t); }

  bool Ready() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return value_.has_value();
  }

  // A function called (without the slot's lock) after every Put, so a reader
  // waiting on several sources can be woken; empty to remove it.
  void SetNotify(std::function<void()> fn) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    notify_ = std::move(fn);
  }

 private:
  std::optional<T> takeLocked() REQUIRES(mu_) {
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }
  std::optional<T> takeUntil(const Context& ctx, std::optional<SteadyTime> t) EXCLUDES(mu_) {
    auto reg = ctx.OnDone([this] {
      MutexLock l(mu_);
      cv_.notify_all();
    });
    MutexLock lock(mu_);
    auto ready = [&]() REQUIRES(mu_) { return value_.has_value() || ctx.Done(); };
    if (t)
      lock.WaitUntil(cv_, *t, ready);
    else
      lock.Wait(cv_, ready);
    return takeLocked();
  }

  mutable Mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_ GUARDED_BY(mu_);
  std::function<void()> notify_ GUARDED_BY(mu_);
};

// A subscriber's mailbox, taken out of its source when the subscription
// ends: at Unsubscribe, or when it goes out of scope (or is assigned over).
// The mailbox may outlive the source: it stays usable and gets nothing more,
// and Unsubscribe (harmless twice) does nothing once the source is gone.
// Move-only; a default one has no mailbox.
template <typename T>
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<Slot<T>> mailbox, std::function<void()> unsubscribe)
      : mailbox_(std::move(mailbox)), unsubscribe_(std::move(unsubscribe)) {}
  Subscription(Subscription&& o) noexcept
      : mailbox_(std::move(o.mailbox_)), unsubscribe_(std::exchange(o.unsubscribe_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      Unsubscribe();
      mailbox_ = std::move(o.mailbox_);
      unsubscribe_ = std::exchange(o.unsubscribe_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Unsubscribe(); }

  // Whether a source made it, so that it has a mailbox.
  explicit operator bool() const { return mailbox_ != nullptr; }
  // The mailbox; only on a subscription a source made.
  Slot<T>& Mailbox() const { return *mailbox_; }
  // Takes the mailbox out of its source, which puts nothing more in it.
  void Unsubscribe() {
    if (auto f = std::exchange(unsubscribe_, nullptr)) f();
  }

 private:
  std::shared_ptr<Slot<T>> mailbox_;
  std::function<void()> unsubscribe_;
};

// A source's subscribers: each Put reaches every mailbox, in the order of
// the Puts. A notify function set on a mailbox runs within Put with the
// subscribers' lock held (and any lock the source holds around Put): it
// must not subscribe or unsubscribe.
template <typename T>
class Subscribers {
 public:
  Subscription<T> Subscribe() {
    auto slot = std::make_shared<Slot<T>>();
    uint64_t id;
    {
      MutexLock l(shared_->mu);
      id = shared_->next++;
      shared_->slots.emplace_back(id, slot);
    }
    std::weak_ptr<Shared> weak = shared_;
    return Subscription<T>(slot, [weak, id] {
      auto shared = weak.lock();
      if (!shared) return;
      MutexLock l(shared->mu);
      std::erase_if(shared->slots, [id](const auto& s) { return s.first == id; });
    });
  }

  void Put(const T& v) {
    MutexLock l(shared_->mu);
    for (auto& [id, slot] : shared_->slots) slot->Put(v);
  }

 private:
  struct Shared {
    Mutex mu;  // taken before each mailbox's own
    std::vector<std::pair<uint64_t, std::shared_ptr<Slot<T>>>> slots GUARDED_BY(mu);
    uint64_t next GUARDED_BY(mu) = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace orvane::base
