// File: WallClock.h
//
// Wall-clock time (seconds since 1970), injectable so tests can fix it.
// Delays never use it: they use the MainQueue's monotonic clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class WallClock {
 public:
  // Any thread.
  int64_t millisecondsSince1970() const;
  uint64_t secondsSince1970() const;

  // Tests: from now on the clock reads `ms` until set again; a negative
  // value goes back to the system clock.
  void setFixedMilliseconds(int64_t ms) { fixed_ms_.store(ms); }
  void advanceFixed(int64_t delta_ms) { fixed_ms_.fetch_add(delta_ms); }

 private:
  std::atomic<int64_t> fixed_ms_{-1};
};

}  // namespace platform
