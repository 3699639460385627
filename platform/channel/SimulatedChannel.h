// File: SimulatedChannel.h
//
// The headless channel SDK: a platform::NQLCoreEntity whose outcomes are
// settings. Like the closed framework it stands in for, it calls its
// listener (held weakly) on a thread of its own, never on the caller's stack
// and never on the main thread. It records every call it receives, so tests
// and the command-line shell can see what reached the channel.
//
// Device profile keys (all optional):
//   ChannelLoginToken (text or number; default "simulated-channel-token"):
//     "token" of the login callback.
//   ChannelSuperUserId (text or number; default "10001"): its "super_user_id".
//   ChannelLoginSilent (boolean; default false): a login start gets no
//     callback at all (the player never finishes the channel's login screen).
//   ChannelPayResult ("success", "fail" or "none"; default "success"): what
//     the payment of an order reports; "none" reports nothing.
//   ChannelPayFailCpOrder (any value; default the order's "game_order_sn"):
//     the "cpOrder" of a failure report.
//   ChannelPayFailNoCpOrder (boolean; default false): a failure report
//     without "cpOrder".
//   ChannelOpenURLAnswer (boolean; default false): applicationOpenURL's answer.
//   ChannelCanEnterAnswer (text; default "1"): the server-entry answer.
//
//   auto channel = std::make_shared<platform::SimulatedChannel>(bundle->deviceProfile());
//   env.set<platform::NQLCoreEntity>(channel);
//   ...
//   channel->startLogout();  // the player logs out inside the channel
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel/NQLCoreEntity.h"
#include "platform/core/Json.h"

namespace platform {

// Names of the recorded calls and of the listener callbacks.
inline constexpr const char* kChannelSetStartLoginListener = "zwnq_setStartLoginListener";
inline constexpr const char* kChannelDidFinishLaunching =
    "applicationDidFinishLaunchingWithOptions";
inline constexpr const char* kChannelLightLoginStart = "zwnq_lightLoginStart";
inline constexpr const char* kChannelLogout = "zwnq_logout";
inline constexpr const char* kChannelSuperRoleUpdate = "zwnq_superRoleUpdate";
inline constexpr const char* kChannelSuperOrder = "zwnq_superOrder";
inline constexpr const char* kChannelOpenGmShop = "zwnq_openGmShop";
inline constexpr const char* kChannelOpenResourceStore = "zwnq_openResourceStore";
inline constexpr const char* kChannelOpenSuperDiscount = "zwnq_openSuperDiscount";
inline constexpr const char* kChannelCanEnterGame = "zwnq_canEnterGameWithServiceID";
inline constexpr const char* kChannelOpenURL = "applicationOpenURL";
inline constexpr const char* kChannelDidBecomeActive = "applicationDidBecomeActive";
inline constexpr const char* kChannelWillEnterForeground = "applicationWillEnterForeground";
inline constexpr const char* kChannelDidEnterBackground = "applicationDidEnterBackground";

inline constexpr const char* kChannelLoginCallBack = "zwnq_LightGetChannelLoginCallBack";
inline constexpr const char* kChannelUpdateRoleCallBack = "getUpdateRoleCallBack";
inline constexpr const char* kChannelCanEnterListenCallBack = "canEnterListenCallBack";
inline constexpr const char* kChannelPaySuccessCallBack = "getPaySuccessCallBack";
inline constexpr const char* kChannelPayFailCallBack = "getPayFailCallBack";
inline constexpr const char* kChannelLogOutCallBack = "logOutCallBack";
inline constexpr const char* kChannelRechargeCallBack = "rechargeCallBack";

struct SimulatedChannelSettings {
  enum class PayResult { kSuccess, kFail, kNone };

  // The dictionary of the login callback, as it stands.
  Json loginInfo = {{"token", "simulated-channel-token"}, {"super_user_id", "10001"}};
  bool loginSilent = false;
  PayResult payResult = PayResult::kSuccess;
  // The failure report's "cpOrder"; nullopt takes the order's "game_order_sn".
  std::optional<Json> payFailCpOrder = std::nullopt;
  bool payFailWithoutCpOrder = false;
  bool openURLAnswer = false;
  std::optional<std::string> canEnterAnswer = "1";

  // The settings that `profile` (a device profile) gives; see the file comment.
  static SimulatedChannelSettings fromProfile(const Json& profile);
};

// One call the channel received.
struct SimulatedChannelCall {
  std::string operation;             // one of the kChannel... call names
  std::optional<std::string> text;   // JSON text, URL or server id
  std::optional<std::string> text2;  // server name
  std::shared_ptr<UIApplication> application;
  std::optional<Json> options;  // launch options or open-URL options
  bool onMainThread = false;
};

class SimulatedChannel : public NQLCoreEntity {
 public:
  explicit SimulatedChannel(const Json& profile);
  explicit SimulatedChannel(SimulatedChannelSettings settings);
  SimulatedChannel(const SimulatedChannel&) = delete;
  SimulatedChannel& operator=(const SimulatedChannel&) = delete;
  // stop().
  ~SimulatedChannel() override;

  // NQLCoreEntity. Any thread; each records the call and returns at once.
  // Answers reach the listener later, on the channel's thread.
  void zwnq_setStartLoginListener(std::weak_ptr<NQLCoreEntityDelegate> listener) override;
  // Answers true.
  bool applicationDidFinishLaunchingWithOptions(std::shared_ptr<UIApplication> application,
                                                const std::optional<Json>& launchOptions) override;
  // The login callback with settings().loginInfo, unless loginSilent.
  void zwnq_lightLoginStart() override;
  // logOutCallBack.
  void zwnq_logout() override;
  // getUpdateRoleCallBack.
  void zwnq_superRoleUpdate(const std::string& roleJson) override;
  // The payment outcome of settings().payResult.
  void zwnq_superOrder(const std::string& orderJson) override;
  void zwnq_openGmShop() override;
  void zwnq_openResourceStore() override;
  void zwnq_openSuperDiscount() override;
  // canEnterListenCallBack with settings().canEnterAnswer.
  void zwnq_canEnterGameWithServiceID(const std::optional<std::string>& serviceID,
                                      const std::optional<std::string>& serviceName) override;
  // Answers settings().openURLAnswer.
  bool applicationOpenURL(std::shared_ptr<UIApplication> application, const std::string& url,
                          const Json& options) override;
  void applicationDidBecomeActive(std::shared_ptr<UIApplication> application) override;
  void applicationWillEnterForeground(std::shared_ptr<UIApplication> application) override;
  void applicationDidEnterBackground(std::shared_ptr<UIApplication> application) override;

  // Any thread (tests, the command-line shell).
  SimulatedChannelSettings settings() const;
  void setSettings(SimulatedChannelSettings settings);
  // The player logs out inside the channel's own screens: logOutCallBack.
  void startLogout();
  // The channel reports a recharge: rechargeCallBack with `text`.
  void startRecharge(const std::optional<std::string>& text);
  // The channel reports a payment outcome of its own accord.
  void reportPaySuccess(const Json& info);
  void reportPayFail(const Json& info);

  // Any thread. What the channel received, oldest first.
  std::vector<SimulatedChannelCall> calls() const;
  std::vector<SimulatedChannelCall> callsNamed(std::string_view operation) const;
  void clearCalls();
  // Any thread. Listener callbacks of that name that have returned (calls
  // made while no listener was alive are not counted).
  size_t deliveredCount(std::string_view callback) const;
  // Any thread. True when no callback is waiting or being delivered.
  bool isIdle() const;

  // Any thread. Drops callbacks not yet delivered and, called from another
  // thread, waits for one being delivered; later calls are recorded but
  // answer nothing. Call it before the environment that the listener uses
  // goes away. Idempotent.
  void stop();

 private:
  struct Core;
  void record(SimulatedChannelCall call);

  std::shared_ptr<Core> core_;
};

}  // namespace platform
