// File: ChannelWait.h
//
// Waiting for work that the channel stand-in and the cellular-data watcher
// do on their own threads. TestEnvironment::waitFor wakes only when a task
// is posted to the main queue, and a channel callback need not post one, so
// this serves the main queue in short slices and tests `done` between them,
// up to a bounded real-time limit.
//
//   ASSERT_TRUE(talvor_test::waitForChannel(env_, [&] { return channel->isIdle(); }));
#pragma once

#include <chrono>
#include <functional>

#include "tests/support/TestEnvironment.h"

namespace talvor_test {

inline bool waitForChannel(TestEnvironment& env, const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  constexpr std::chrono::milliseconds kSlice(2);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (env.waitFor(done, kSlice)) return true;
  }
  return env.waitFor(done, std::chrono::milliseconds(0));
}

}  // namespace talvor_test
