/*
 * Checks the order, timing and thread on which the main queue runs its tasks. Most cases use the
 * test environment's queue, whose clock moves when a test calls advance, so delays cost no real
 * time and run times are exact. The last case builds a real-time queue and blocks in run until a
 * task quits it.
 */
#include "platform/core/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;

class MainQueueTest : public ::testing::Test {
 protected:
  talvor_test::TestEnvironment env_;
  platform::MainQueue& queue() { return env_.queue(); }
};

TEST_F(MainQueueTest, PostNeverRunsInline) {
  bool ran = false;
  queue().post([&] { ran = true; });
  EXPECT_FALSE(ran);
  env_.runUntilIdle();
  EXPECT_TRUE(ran);
}

TEST_F(MainQueueTest, RunUntilIdleNeverMovesTime) {
  int runs = 0;
  // A repeating task, like the runtime's frame loop.
  std::function<void()> frame = [&] {
    ++runs;
    // The task always leaves a successor 16 ms ahead, so an idle run that moved the clock would
    // never return.
    queue().postAfter(16ms, frame);
  };
  queue().post(frame);
  env_.runUntilIdle();
  EXPECT_EQ(runs, 1);
  env_.advance(100ms);
  EXPECT_EQ(runs, 7);  // t = 0, 16, 32, 48, 64, 80, 96
}

TEST_F(MainQueueTest, DelayedTasksRunInDueOrderThenPostOrder) {
  std::vector<int> order;
  queue().postAfter(2s, [&] { order.push_back(3); });
  queue().postAfter(1s, [&] { order.push_back(1); });
  queue().postAfter(1s, [&] { order.push_back(2); });
  // One millisecond short of the due time nothing may run; the next millisecond releases both
  // one-second tasks, in the order they were posted.
  env_.advance(999ms);
  EXPECT_TRUE(order.empty());
  env_.advance(1ms);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  env_.advance(1s);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainQueueTest, TaskPostedDuringAdvanceRunsAtItsOwnDueTime) {
  std::vector<platform::Duration> seen;
  queue().postAfter(1s, [&] {
    seen.push_back(queue().now());
    // The delay counts from the clock as this task sees it, 1 s, so the inner task is due at 3 s
    // and not 2 s after the end of the advance.
    queue().postAfter(2s, [&] { seen.push_back(queue().now()); });
  });
  env_.advance(10s);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], platform::Duration(1s));
  EXPECT_EQ(seen[1], platform::Duration(3s));
  EXPECT_EQ(queue().now(), platform::Duration(10s));
}

TEST_F(MainQueueTest, PostsFromOtherThreadsRunOnTheMainThread) {
  std::atomic<int> on_main{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      EXPECT_FALSE(queue().isMainThread());
      for (int k = 0; k < 100; ++k)
        queue().post([&] { on_main += queue().isMainThread() ? 1 : 0; });
    });
  }
  // Joining first means the 4 x 100 tasks are all posted before the main thread starts to wait for
  // the count of 400.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(env_.waitFor([&] { return on_main == 400; }));
}

TEST(MainQueueRealTime, RunServesDelayedTasksUntilQuit) {
  platform::MainQueue queue(platform::MainQueue::Mode::kRealTime);
  std::vector<int> order;
  // Posted first but due later, so it must come second; its quit is what lets run return.
  queue.postAfter(20ms, [&] {
    order.push_back(2);
    queue.quit();
  });
  queue.post([&] { order.push_back(1); });
  queue.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
