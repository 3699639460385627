// File: CellularData.h
//
// The cellular-data permission notifier: whether the app may use cellular
// data. The installed environment holds it as a service
// (std::shared_ptr<platform::CellularData>). Linux has no such permission,
// so this stand-in takes the state from the device profile and lets tests
// change it.
//
// Profile key: "CellularDataState" (integer; default 2): 0 not yet
// determined, 1 restricted for the app, 2 not restricted. Other integers are
// reported as they stand.
//
// A watcher is made by watch(notifier) and needs no handle: the service keeps
// it. It reports the state current at installation soon afterwards, and the
// new state on each change, on the service's notification thread (never the
// caller's stack, never the main thread).
//
// Lifetime of a watcher: it ends with its first report of state 2 (there is
// nothing left to wait for), or when it is retired: at most kMaxLiveWatchers
// live at once and a further watch() retires the oldest. So a long outage,
// whose every failed attempt installs a watcher, cannot pile them up.
//
//   platform::CellularData::sharedInstance()->watch([](int state) { ... });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/core/Json.h"

namespace platform {

class CellularData {
 public:
  // The restriction states, as the notifier receives them.
  static constexpr int kRestrictedStateUnknown = 0;
  static constexpr int kRestricted = 1;
  static constexpr int kNotRestricted = 2;
  static constexpr size_t kMaxLiveWatchers = 4;

  using Notifier = std::function<void(int state)>;

  explicit CellularData(const Json& profile);
  CellularData(const CellularData&) = delete;
  CellularData& operator=(const CellularData&) = delete;
  // stop().
  ~CellularData();

  // Any thread. The environment's service, or nullptr when none is installed.
  static std::shared_ptr<CellularData> sharedInstance();

  // Any thread. Makes a watcher that calls `notifier` on the notification
  // thread, as described above. The service holds the notifier (and what it
  // captures) until the watcher ends. A null notifier is ignored.
  void watch(Notifier notifier);

  // Any thread. The current state.
  int restrictedState() const;
  // Any thread (tests). A different state is reported to every live watcher.
  void setRestrictedState(int state);

  // Any thread. Watchers that have not ended yet.
  size_t liveWatcherCount() const;
  // Any thread. True when no report is waiting or being delivered.
  bool isIdle() const;

  // Any thread. Drops every watcher and pending report and, called from
  // another thread, waits for a report being delivered; later watch() calls
  // are ignored. Call it before the environment that the notifiers use goes
  // away. Idempotent.
  void stop();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace platform
