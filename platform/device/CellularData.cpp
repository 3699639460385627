#include "platform/device/CellularData.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/core/Log.h"
#include "platform/core/TextForm.h"

namespace platform {

namespace {

constexpr const char* kStateProfileKey = "CellularDataState";

int stateFromProfile(const Json& profile) {
  const Json* value = member(profile, kStateProfileKey);
  if (value && value->is_number_integer()) return value->get<int>();
  return CellularData::kNotRestricted;
}

}  // namespace

// Shared by the service and its notification thread, so the thread never
// touches the service object itself (which may go away on that thread).
struct CellularData::Core {
  struct Watcher {
    uint64_t id;
    Notifier notifier;
  };
  struct Report {
    uint64_t watcher;
    int state;
  };

  mutable std::mutex mutex;
  std::condition_variable wake;
  int state = kNotRestricted;    // guarded by mutex
  std::deque<Watcher> watchers;  // guarded by mutex; oldest first
  std::deque<Report> reports;    // guarded by mutex
  uint64_t next_id = 1;          // guarded by mutex
  bool delivering = false;       // guarded by mutex
  bool stopping = false;         // guarded by mutex
  std::thread thread;            // guarded by mutex

  static void run(const std::shared_ptr<Core>& core) {
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
      core->wake.wait(lock, [&] { return core->stopping || !core->reports.empty(); });
      if (core->stopping) return;
      const Report report = core->reports.front();
      core->reports.pop_front();
      Notifier notifier;
      for (auto it = core->watchers.begin(); it != core->watchers.end(); ++it) {
        if (it->id != report.watcher) continue;
        notifier = it->notifier;
        // A report of "not restricted" is the watcher's last.
        if (report.state == kNotRestricted) core->watchers.erase(it);
        break;
      }
      if (!notifier) continue;  // retired before its report went out
      core->delivering = true;
      lock.unlock();
      try {
        notifier(report.state);
      } catch (const std::exception& e) {
        log(std::string("CellularData: notifier threw: ") + e.what());
      } catch (...) {
        log("CellularData: notifier threw");
      }
      notifier = nullptr;  // release what it captured outside the lock
      lock.lock();
      core->delivering = false;
      core->wake.notify_all();
    }
  }
};

CellularData::CellularData(const Json& profile) : core_(std::make_shared<Core>()) {
  core_->state = stateFromProfile(profile);
}

CellularData::~CellularData() {
  stop();
}

std::shared_ptr<CellularData> CellularData::sharedInstance() {
  Environment* env = Environment::currentOrNull();
  return env ? env->find<CellularData>() : nullptr;
}

void CellularData::watch(Notifier notifier) {
  if (!notifier) return;
  std::vector<Core::Watcher> retired;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->stopping) return;
    while (core_->watchers.size() >= kMaxLiveWatchers) {
      retired.push_back(std::move(core_->watchers.front()));
      core_->watchers.pop_front();
    }
    const uint64_t id = core_->next_id++;
    core_->watchers.push_back({id, std::move(notifier)});
    core_->reports.push_back({id, core_->state});
    if (!core_->thread.joinable()) {
      core_->thread = std::thread([core = core_] { Core::run(core); });
    }
  }
  core_->wake.notify_all();
}

int CellularData::restrictedState() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->state;
}

void CellularData::setRestrictedState(int state) {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->stopping || state == core_->state) return;
    core_->state = state;
    for (const auto& watcher : core_->watchers) core_->reports.push_back({watcher.id, state});
  }
  core_->wake.notify_all();
}

size_t CellularData::liveWatcherCount() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->watchers.size();
}

bool CellularData::isIdle() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (core_->delivering) return false;
  // Reports for retired watchers are never delivered.
  for (const auto& report : core_->reports) {
    for (const auto& watcher : core_->watchers) {
      if (watcher.id == report.watcher) return false;
    }
  }
  return true;
}

void CellularData::stop() {
  std::deque<Core::Watcher> dropped;  // destroyed outside the lock
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->stopping = true;
    dropped.swap(core_->watchers);
    core_->reports.clear();
    thread = std::move(core_->thread);
  }
  core_->wake.notify_all();
  if (!thread.joinable()) return;
  // From one of its own notifiers the thread cannot be joined; it holds the
  // core and ends as soon as the notifier returns.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace platform
