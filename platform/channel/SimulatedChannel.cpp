/*
 * Plays the part of a channel SDK whose answers come from settings. A call from the app is
 * recorded first; where it has an answer, a callback is queued in the shared Core. One worker
 * thread, started by the first queued callback, takes them in order and hands each to the listener
 * if that is still alive. A single mutex in Core guards the shared state and is released while
 * listener code runs. Callback contents are fixed when they are queued, so later settings changes
 * don't touch them.
 */
#include "platform/channel/SimulatedChannel.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/Environment.h"
#include "platform/core/Log.h"
#include "platform/core/TextForm.h"

namespace platform {

namespace {

constexpr const char* kLoginTokenKey = "ChannelLoginToken";
constexpr const char* kSuperUserIdKey = "ChannelSuperUserId";
constexpr const char* kLoginSilentKey = "ChannelLoginSilent";
constexpr const char* kPayResultKey = "ChannelPayResult";
constexpr const char* kPayFailCpOrderKey = "ChannelPayFailCpOrder";
constexpr const char* kPayFailNoCpOrderKey = "ChannelPayFailNoCpOrder";
constexpr const char* kOpenURLAnswerKey = "ChannelOpenURLAnswer";
constexpr const char* kCanEnterAnswerKey = "ChannelCanEnterAnswer";

constexpr const char* kPayResultSuccess = "success";
constexpr const char* kPayResultFail = "fail";
constexpr const char* kPayResultNone = "none";

// Member names of the channel's own reports.
constexpr const char* kTokenMember = "token";
constexpr const char* kSuperUserIdMember = "super_user_id";
constexpr const char* kCpOrderMember = "cpOrder";
constexpr const char* kGameOrderSnMember = "game_order_sn";
constexpr const char* kLogoutText = "logout";

// Only a real JSON boolean counts: a missing key, 1 or "true" gives the fallback.
bool boolMember(const Json& profile, const char* key, bool fallback) {
  const Json* value = member(profile, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

bool onMainThread() {
  Environment* env = Environment::currentOrNull();
  return env && env->mainQueue().isMainThread();
}

}  // namespace

SimulatedChannelSettings SimulatedChannelSettings::fromProfile(const Json& profile) {
  SimulatedChannelSettings settings;
  const std::pair<const char*, const char*> login_keys[] = {{kLoginTokenKey, kTokenMember},
                                                            {kSuperUserIdKey, kSuperUserIdMember}};
  for (const auto& [profile_key, info_member] : login_keys) {
    const Json* value = member(profile, profile_key);
    // The value keeps its JSON type, so a profile number reaches the listener as a number. Other
    // types leave the default entry in place.
    if (value && (value->is_string() || value->is_number())) {
      settings.loginInfo[info_member] = *value;
    }
  }
  // The field's own value is the fallback, which keeps the defaults in one place, the struct.
  settings.loginSilent = boolMember(profile, kLoginSilentKey, settings.loginSilent);
  if (auto result = stringMember(profile, kPayResultKey)) {
    // An unknown text matches none of the three and leaves the default, kSuccess.
    if (*result == kPayResultFail) settings.payResult = SimulatedChannelSettings::PayResult::kFail;
    if (*result == kPayResultNone) settings.payResult = SimulatedChannelSettings::PayResult::kNone;
    if (*result == kPayResultSuccess) {
      settings.payResult = SimulatedChannelSettings::PayResult::kSuccess;
    }
  }
  if (const Json* cp_order = member(profile, kPayFailCpOrderKey))
    settings.payFailCpOrder = *cp_order;
  settings.payFailWithoutCpOrder =
      boolMember(profile, kPayFailNoCpOrderKey, settings.payFailWithoutCpOrder);
  settings.openURLAnswer = boolMember(profile, kOpenURLAnswerKey, settings.openURLAnswer);
  // A profile can replace this text but not remove it; nullopt comes only from code that fills the
  // struct itself.
  if (auto answer = stringMember(profile, kCanEnterAnswerKey)) settings.canEnterAnswer = answer;
  return settings;
}

// Shared by the channel and its thread, so the thread never touches the
// channel object itself (which may go away on that thread).
struct SimulatedChannel::Core {
  using Callback = std::function<void(NQLCoreEntityDelegate&)>;
  struct Pending {
    std::string name;
    Callback callback;
  };

  mutable std::mutex mutex;
  std::condition_variable wake;
  SimulatedChannelSettings settings;                     // guarded by mutex
  std::weak_ptr<NQLCoreEntityDelegate> listener;         // guarded by mutex
  std::vector<SimulatedChannelCall> calls;               // guarded by mutex
  // std::less<> lets deliveredCount search with a string_view without building a string.
  std::map<std::string, size_t, std::less<>> delivered;  // guarded by mutex
  std::deque<Pending> pending;                           // guarded by mutex
  // Covers the time between taking a callback off the queue and its return, when an empty queue
  // alone would look idle.
  bool delivering = false;                               // guarded by mutex
  bool stopping = false;                                 // guarded by mutex
  std::thread thread;                                    // guarded by mutex

  // Queues a listener callback; starts the thread on first use.
  void post(std::string name, Callback callback, const std::shared_ptr<Core>& self) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Tested under the same lock that starts the thread, so no thread can start after stop() has
      // taken the old one away.
      if (stopping) return;
      pending.push_back({std::move(name), std::move(callback)});
      // The thread owns a reference to the core, so the core outlives the channel if need be.
      if (!thread.joinable()) thread = std::thread([self] { run(self); });
    }
    wake.notify_all();
  }

  static void run(const std::shared_ptr<Core>& core) {
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
      // The predicate also catches work queued before the wait began, and spurious wake-ups.
      core->wake.wait(lock, [&] { return core->stopping || !core->pending.empty(); });
      if (core->stopping) return;
      Pending next = std::move(core->pending.front());
      core->pending.pop_front();
      // The listener is looked up at delivery, not when the callback was queued, so a replacement
      // set in between gets it. With no live listener the callback is dropped.
      std::shared_ptr<NQLCoreEntityDelegate> listener = core->listener.lock();
      core->delivering = true;
      // The listener may call straight back into the channel, which takes this non-recursive
      // mutex; holding it here would deadlock.
      lock.unlock();
      if (listener) {
        // An exception leaving the thread function would end the whole process.
        try {
          next.callback(*listener);
        } catch (const std::exception& e) {
          log("SimulatedChannel: " + next.name + " threw: " + e.what());
        } catch (...) {
          log("SimulatedChannel: " + next.name + " threw");
        }
      }
      const bool delivered = listener != nullptr;
      // The listener may go away here; never under the lock.
      listener.reset();
      // Frees the captured data while the mutex is still released.
      next.callback = nullptr;
      lock.lock();
      // Counted in the same locked step that clears `delivering`, so whoever sees isIdle() true
      // also sees the final count. A callback that threw counts too.
      if (delivered) ++core->delivered[next.name];
      core->delivering = false;
      core->wake.notify_all();
    }
  }
};

SimulatedChannel::SimulatedChannel(const Json& profile)
    : SimulatedChannel(SimulatedChannelSettings::fromProfile(profile)) {}

SimulatedChannel::SimulatedChannel(SimulatedChannelSettings settings)
    : core_(std::make_shared<Core>()) {
  core_->settings = std::move(settings);
}

// This may run on the channel's own thread, when the listener released there held the last
// reference to the channel.
SimulatedChannel::~SimulatedChannel() {
  stop();
}

void SimulatedChannel::record(SimulatedChannelCall call) {
  // A long session must not grow without bound: past the limit the older
  // half of the record goes.
  constexpr size_t kMaxRecordedCalls = 4096;
  // Must run on the caller's thread to be right. The false that callers pass in is only a filler,
  // overwritten here.
  call.onMainThread = onMainThread();
  std::lock_guard<std::mutex> lock(core_->mutex);
  auto& calls = core_->calls;
  if (calls.size() >= kMaxRecordedCalls) {
    // At 4096 entries the first 2048 go and the new call makes 2049, so erasing is rare and the
    // order stays oldest first.
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls.size() / 2));
  }
  calls.push_back(std::move(call));
}

void SimulatedChannel::zwnq_setStartLoginListener(std::weak_ptr<NQLCoreEntityDelegate> listener) {
  record({kChannelSetStartLoginListener, {}, {}, nullptr, {}, false});
  // Locked only after record() has returned, because record() takes the same mutex.
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->listener = std::move(listener);
}

bool SimulatedChannel::applicationDidFinishLaunchingWithOptions(
    std::shared_ptr<UIApplication> application, const std::optional<Json>& launchOptions) {
  record({kChannelDidFinishLaunching, {}, {}, std::move(application), launchOptions, false});
  return true;
}

void SimulatedChannel::zwnq_lightLoginStart() {
  record({kChannelLightLoginStart, {}, {}, nullptr, {}, false});
  const SimulatedChannelSettings now = settings();
  if (now.loginSilent) return;
  core_->post(
      kChannelLoginCallBack,
      [info = now.loginInfo](NQLCoreEntityDelegate& listener) {
        listener.zwnq_LightGetChannelLoginCallBack(info);
      },
      core_);
}

// Shares its answer with startLogout(), which records nothing, so the record tells an app logout
// from one inside the channel.
void SimulatedChannel::zwnq_logout() {
  record({kChannelLogout, {}, {}, nullptr, {}, false});
  startLogout();
}

void SimulatedChannel::zwnq_superRoleUpdate(const std::string& roleJson) {
  record({kChannelSuperRoleUpdate, roleJson, {}, nullptr, {}, false});
  core_->post(
      kChannelUpdateRoleCallBack,
      [](NQLCoreEntityDelegate& listener) {
        listener.getUpdateRoleCallBack({{"status", "1"}});
      },
      core_);
}

void SimulatedChannel::zwnq_superOrder(const std::string& orderJson) {
  record({kChannelSuperOrder, orderJson, {}, nullptr, {}, false});
  const SimulatedChannelSettings now = settings();
  // The game's order number travels in the order text; a text that does not
  // parse simply has none.
  std::optional<Json> game_order;
  JsonReadResult read = readJson(orderJson);
  if (read.value) {
    if (const Json* sn = member(*read.value, kGameOrderSnMember)) game_order = *sn;
  }
  // Starts as an empty object, so a report without an order number is {} and not null.
  Json report = Json::object();
  switch (now.payResult) {
    case SimulatedChannelSettings::PayResult::kSuccess:
      // Copied with its JSON type: an order text {"game_order_sn":"A7"} reports {"cpOrder":"A7"}.
      if (game_order) report[kCpOrderMember] = *game_order;
      reportPaySuccess(report);
      break;
    case SimulatedChannelSettings::PayResult::kFail: {
      // The configured value wins over the order's: "B2" in the settings and "A7" in the order
      // report "B2". payFailWithoutCpOrder overrides both and leaves {}.
      std::optional<Json> cp_order = now.payFailCpOrder ? now.payFailCpOrder : game_order;
      if (cp_order && !now.payFailWithoutCpOrder) report[kCpOrderMember] = *cp_order;
      reportPayFail(report);
      break;
    }
    case SimulatedChannelSettings::PayResult::kNone:
      break;
  }
}

void SimulatedChannel::zwnq_openGmShop() {
  record({kChannelOpenGmShop, {}, {}, nullptr, {}, false});
}

void SimulatedChannel::zwnq_openResourceStore() {
  record({kChannelOpenResourceStore, {}, {}, nullptr, {}, false});
}

void SimulatedChannel::zwnq_openSuperDiscount() {
  record({kChannelOpenSuperDiscount, {}, {}, nullptr, {}, false});
}

void SimulatedChannel::zwnq_canEnterGameWithServiceID(
    const std::optional<std::string>& serviceID, const std::optional<std::string>& serviceName) {
  record({kChannelCanEnterGame, serviceID, serviceName, nullptr, {}, false});
  // settings() locks and unlocks while the arguments are evaluated, before post() takes the mutex.
  core_->post(
      kChannelCanEnterListenCallBack,
      [answer = settings().canEnterAnswer](NQLCoreEntityDelegate& listener) {
        listener.canEnterListenCallBack(answer);
      },
      core_);
}

bool SimulatedChannel::applicationOpenURL(std::shared_ptr<UIApplication> application,
                                          const std::string& url, const Json& options) {
  record({kChannelOpenURL, url, {}, std::move(application), options, false});
  // Answered on the caller's stack; no listener callback follows.
  return settings().openURLAnswer;
}

void SimulatedChannel::applicationDidBecomeActive(std::shared_ptr<UIApplication> application) {
  record({kChannelDidBecomeActive, {}, {}, std::move(application), {}, false});
}

void SimulatedChannel::applicationWillEnterForeground(std::shared_ptr<UIApplication> application) {
  record({kChannelWillEnterForeground, {}, {}, std::move(application), {}, false});
}

void SimulatedChannel::applicationDidEnterBackground(std::shared_ptr<UIApplication> application) {
  record({kChannelDidEnterBackground, {}, {}, std::move(application), {}, false});
}

// Returns a copy, so a caller can read several fields from one consistent state without the lock.
SimulatedChannelSettings SimulatedChannel::settings() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->settings;
}

// Replaces the whole set. To change one field, take settings(), edit it and pass it back.
void SimulatedChannel::setSettings(SimulatedChannelSettings settings) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->settings = std::move(settings);
}

void SimulatedChannel::startLogout() {
  core_->post(
      kChannelLogOutCallBack,
      [](NQLCoreEntityDelegate& listener) {
        listener.logOutCallBack(std::optional<std::string>(kLogoutText));
      },
      core_);
}

void SimulatedChannel::startRecharge(const std::optional<std::string>& text) {
  core_->post(
      kChannelRechargeCallBack,
      [text](NQLCoreEntityDelegate& listener) { listener.rechargeCallBack(text); }, core_);
}

// Used both by zwnq_superOrder and directly from outside; adds nothing to the call record.
void SimulatedChannel::reportPaySuccess(const Json& info) {
  core_->post(
      kChannelPaySuccessCallBack,
      [info](NQLCoreEntityDelegate& listener) { listener.getPaySuccessCallBack(info); }, core_);
}

void SimulatedChannel::reportPayFail(const Json& info) {
  core_->post(
      kChannelPayFailCallBack,
      [info](NQLCoreEntityDelegate& listener) { listener.getPayFailCallBack(info); }, core_);
}

// The copies share ownership of the application objects they name.
std::vector<SimulatedChannelCall> SimulatedChannel::calls() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->calls;
}

std::vector<SimulatedChannelCall> SimulatedChannel::callsNamed(std::string_view operation) const {
  std::vector<SimulatedChannelCall> named;
  std::lock_guard<std::mutex> lock(core_->mutex);
  for (const auto& call : core_->calls) {
    if (call.operation == operation) named.push_back(call);
  }
  return named;
}

void SimulatedChannel::clearCalls() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->calls.clear();
}

size_t SimulatedChannel::deliveredCount(std::string_view callback) const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  // find() keeps the lookup from adding entries; a name never delivered, or misspelled, gives 0.
  auto it = core_->delivered.find(callback);
  return it == core_->delivered.end() ? 0 : it->second;
}

bool SimulatedChannel::isIdle() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return !core_->delivering && core_->pending.empty();
}

void SimulatedChannel::stop() {
  std::deque<Core::Pending> dropped;  // destroyed outside the lock
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->stopping = true;
    // Swapped out so that callback data is destroyed after the lock is released.
    dropped.swap(core_->pending);
    // Taking the thread out leaves a non-joinable one behind, so a second stop() returns early.
    thread = std::move(core_->thread);
  }
  core_->wake.notify_all();
  if (!thread.joinable()) return;
  // From one of its own callbacks the thread cannot be joined; it holds the
  // core and ends as soon as the callback returns.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    // The worker needs the mutex again after its callback, so it must be free here. The caller
    // must not hold any lock that the running callback waits for.
    thread.join();
  }
}

}  // namespace platform
