// File: MainQueue.h
//
// The main thread's run loop and its task queue. Every "on the main queue"
// and every timed dispatch of the app goes through one MainQueue, owned by
// the installed platform::Environment.
//
// Posting contract:
//  - post() and postAfter() may be called from any thread and never run the
//    task synchronously, not even when called on the main thread.
//  - Tasks run on the main thread one at a time, ordered by due time; tasks
//    with the same due time run in the order they were posted.
//  - A longer delay never makes a task run sooner. Delays use the queue's
//    monotonic clock, never wall time.
//
// Two modes:
//  - kRealTime: run() serves tasks on the real monotonic clock until quit().
//  - kVirtualTime (tests): time stands still until advance() moves it.
//    runUntilIdle() runs only tasks that are already due and never moves
//    time, so a repeating task (the runtime's frame loop) cannot make it
//    spin.
//
//   platform::MainQueue queue(platform::MainQueue::Mode::kVirtualTime);
//   queue.postAfter(std::chrono::seconds(2), [] { ... });
//   queue.advance(std::chrono::seconds(2));  // the task has run
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;

class MainQueue {
 public:
  enum class Mode { kRealTime, kVirtualTime };

  // Observes every task the queue runs; used by the main-thread budget
  // benchmark. Called on the main thread after each task.
  using TaskObserver = std::function<void(Duration queued_for, Duration ran_for)>;

  // The thread that constructs the queue becomes its main thread.
  explicit MainQueue(Mode mode);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  ~MainQueue();

  // Any thread.
  void post(Task task);
  void postAfter(Duration delay, Task task);
  bool isMainThread() const;

  // The queue's monotonic clock: time since the queue was made (virtual time
  // in kVirtualTime mode).
  Duration now() const;

  // kRealTime, main thread: serves tasks until quit() is called.
  void run();
  // Any thread: makes run() return after the task that is running.
  void quit();

  // kVirtualTime, main thread: runs every task that is due now, including
  // due tasks that they post, and returns when none is left. Never moves time.
  void runUntilIdle();
  // kVirtualTime, main thread: moves time forward by `delta`, running each
  // task at its due time, in order.
  void advance(Duration delta);

  // Main thread, either mode: serves due tasks (and, in real time, delayed
  // ones as they fall due) until `done` holds or `real_timeout` of wall time
  // has passed. Tests use it to wait for answers that worker threads post;
  // `done` is also checked every few milliseconds, for state that another
  // thread changes without posting. Returns done().
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds real_timeout);

  // Number of tasks waiting (due or not).
  size_t pendingCount() const;

  void setTaskObserver(TaskObserver observer);

 private:
  struct Key {
    Duration due;
    uint64_t sequence;
    bool operator<(const Key& other) const {
      return due != other.due ? due < other.due : sequence < other.sequence;
    }
  };
  struct Entry {
    Task task;
    Duration posted_at;
  };

  Duration nowLocked() const;
  // Pops and runs one task due at or before `limit`. Returns false when none.
  bool runOneDue(Duration limit);

  const Mode mode_;
  const std::thread::id main_thread_;
  const std::chrono::steady_clock::time_point origin_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Key, Entry> tasks_;  // guarded by mutex_
  uint64_t next_sequence_ = 0;  // guarded by mutex_
  Duration virtual_now_{0};     // guarded by mutex_
  bool quit_ = false;           // guarded by mutex_
  TaskObserver observer_;       // main thread only
};

}  // namespace platform
