/*
 * Runs each task on its own thread, with a shared flag that tells when its function has returned.
 * Spawn clears out ended tasks before adding one; Close cancels the shared context, then joins the
 * rest.
 */
#include "internal/api/tasks.h"

#include <utility>

namespace orvane::api {

Tasks::Tasks() {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  stop_ = ctx;
  stopAll_ = cancel;
}

Tasks::~Tasks() { Close(); }

void Tasks::Spawn(std::function<void()> fn) {
  base::MutexLock lock(mu_);
  if (closing_) return;
  // Tasks that have ended are joined (at once) and dropped.
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::jthread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
}

void Tasks::Close() {
  stopAll_();
  // Joined outside the lock, since a task still running may call Spawn, which needs it.
  std::vector<Task> tasks;
  {
    base::MutexLock lock(mu_);
    closing_ = true;
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

}  // namespace orvane::api
