/*
 * Gives the wall time in milliseconds, taking a fixed value of zero or more before the system
 * clock, and derives whole seconds by integer division.
 */
#include "platform/core/WallClock.h"

#include <chrono>

namespace platform {

int64_t WallClock::millisecondsSince1970() const {
  const int64_t fixed = fixed_ms_.load();
  if (fixed >= 0) return fixed;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint64_t WallClock::secondsSince1970() const {
  return static_cast<uint64_t>(millisecondsSince1970() / 1000);
}

}  // namespace platform
