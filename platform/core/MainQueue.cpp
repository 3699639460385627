/*
 * Keeps pending tasks in a map sorted by due time and then by posting number, so the first entry
 * is always the next to run. Any thread may insert under the mutex and wake the main thread; run,
 * runUntilIdle, advance and runUntil are different loops around runOneDue, which takes out and
 * executes a single task. Both modes share this path and differ in where the current time comes
 * from and in how the loops wait.
 */
#include "platform/core/MainQueue.h"

#include <cassert>

namespace platform {

MainQueue::MainQueue(Mode mode)
    : mode_(mode),
      main_thread_(std::this_thread::get_id()),
      origin_(std::chrono::steady_clock::now()) {}

MainQueue::~MainQueue() = default;

void MainQueue::post(Task task) {
  postAfter(Duration::zero(), std::move(task));
}

void MainQueue::postAfter(Duration delay, Task task) {
  if (!task) return;
  // A negative delay would otherwise sort the task ahead of work that is already due.
  if (delay < Duration::zero()) delay = Duration::zero();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reading the clock and taking the sequence number under one lock keeps due times and numbers
    // in step for posts from several threads.
    const Duration now = nowLocked();
    tasks_.emplace(Key{now + delay, next_sequence_++}, Entry{std::move(task), now});
  }
  wake_.notify_all();
}

bool MainQueue::isMainThread() const {
  return std::this_thread::get_id() == main_thread_;
}

Duration MainQueue::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nowLocked();
}

// The caller must hold mutex_. It is not recursive, so calling now() from a locked section would
// deadlock.
Duration MainQueue::nowLocked() const {
  if (mode_ == Mode::kVirtualTime) return virtual_now_;
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - origin_);
}

bool MainQueue::runOneDue(Duration limit) {
  Entry entry;
  Duration queued_for{0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) return false;
    auto first = tasks_.begin();
    if (first->first.due > limit) return false;
    // The task is moved out and erased before it runs, and it runs without the lock, so it can
    // post further tasks or call quit itself.
    entry = std::move(first->second);
    // Counted from the moment of posting, so a requested delay is part of it: a task posted with a
    // 2 s delay reports at least 2 s.
    queued_for = nowLocked() - entry.posted_at;
    tasks_.erase(first);
  }
  const auto started = std::chrono::steady_clock::now();
  entry.task();
  if (observer_) {
    observer_(queued_for,
              std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started));
  }
  return true;
}

void MainQueue::run() {
  assert(isMainThread());
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (quit_) {
        // Clearing the flag lets run be called again. A quit that arrives before run starts is not
        // lost; it makes the next run return before serving a task.
        quit_ = false;
        return;
      }
      if (tasks_.empty()) {
        wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
        continue;
      }
      const Duration due = tasks_.begin()->first.due;
      const Duration now = nowLocked();
      if (due > now) {
        if (mode_ == Mode::kRealTime) {
          // A post or quit can end this wait early, so the loop starts over and looks at the first
          // task again, which may now be a newer one with an earlier due time.
          wake_.wait_for(lock, due - now);
        } else {
          // Virtual time never moves by itself; wait for a post or quit.
          const size_t count = tasks_.size();
          wake_.wait(lock, [&] { return quit_ || tasks_.size() != count; });
        }
        continue;
      }
    }
    runOneDue(now());
  }
}

void MainQueue::quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

void MainQueue::runUntilIdle() {
  assert(isMainThread());
  while (runOneDue(now())) {
  }
}

void MainQueue::advance(Duration delta) {
  assert(isMainThread());
  assert(mode_ == Mode::kVirtualTime);
  Duration target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = virtual_now_ + delta;
  }
  for (;;) {
    // Time jumps from one due time to the next instead of straight to the target. With a task due
    // at 1 s that posts another for 1 s later, advance(3 s) runs them at 1 s and 2 s, then sets
    // the clock to 3 s.
    runUntilIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty() || tasks_.begin()->first.due > target) {
      virtual_now_ = target;
      break;
    }
    // Another thread may have posted a task since the queue was drained; the maximum keeps the
    // clock from ever moving back.
    virtual_now_ = std::max(virtual_now_, tasks_.begin()->first.due);
  }
  runUntilIdle();
}

bool MainQueue::runUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds real_timeout) {
  assert(isMainThread());
  const auto deadline = std::chrono::steady_clock::now() + real_timeout;
  for (;;) {
    while (runOneDue(now())) {
      // Checked after each task, so tasks behind the one that fulfils the condition stay queued.
      if (done()) return true;
    }
    if (done()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto real_now = std::chrono::steady_clock::now();
    if (real_now >= deadline) return done();
    // Wake now and then even without a post: `done` may watch state that
    // another thread changes without posting anything.
    auto wait_until = std::min(deadline, real_now + std::chrono::milliseconds(2));
    if (!tasks_.empty()) {
      const Duration due = tasks_.begin()->first.due;
      const Duration now = nowLocked();
      if (due <= now) continue;
      if (mode_ == Mode::kRealTime) {
        wait_until = std::min(
            deadline,
            real_now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due - now));
      }
    }
    const size_t count = tasks_.size();
    wake_.wait_until(lock, wait_until, [&] { return tasks_.size() != count; });
  }
}

size_t MainQueue::pendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

void MainQueue::setTaskObserver(TaskObserver observer) {
  observer_ = std::move(observer);
}

}  // namespace platform
