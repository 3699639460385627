// File: TalvorManager.h
//
// The publisher SDK's facade: the shell's one entry point into the SDK and
// the channel SDK's listener. It starts the SDK (configuration, device
// report, listener registration, init request, and the retry of a failed
// init), logs the player in and out through the channel SDK with a login
// verification on the publisher's server, creates orders and hands them to
// the channel's payment, reports role events and opens the channel's shop
// pages. Outcomes go back through the result blocks of TalvorTypes.h.
//
//   auto sdk = talvor::TalvorManager::manager();
//   sdk->sdkInitWithBlock([](const talvor::TalvorResultInfo& result) { ... });
//
// Threads. The shell calls the facade on the main thread. The channel SDK
// calls its listener operations on a thread of its own, and the facade does
// their work there without changing threads: the logout block, the payment
// outcome and a login result answered without a request run on that thread.
// Server answers arrive on the main queue. The stored blocks and the other
// properties are guarded by one mutex; a block is copied under it and called
// outside it, so a block may call the facade again.
//
// Ownership. One instance per environment, held by shared_ptr (the channel
// SDK and the request results hold it weakly, a cellular-data watcher
// strongly). The listener (TalvorManagerDelegate) is held weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/channel/NQLCoreEntity.h"
#include "platform/core/Json.h"
#include "sdk/TalvorTypes.h"

namespace talvor {

// The texts the facade hands to log(), and its system log lines.
inline constexpr const char* kTalvorInitBlockNullMessage = "initBlock不能为空值";
inline constexpr const char* kTalvorLoginBlockNullMessage = "loginBlock和logoutBlock不能为空值";
inline constexpr const char* kTalvorOrderBlockNullMessage = "orderBlock不能为空值";
inline constexpr const char* kTalvorParameterFileMissingMessage =
    "未找到TalvorSDKParameter.plist文件";
inline constexpr const char* kTalvorCellularUnknownLog = "权限未知";
inline constexpr const char* kTalvorCellularRestrictedLog = "权限拒绝";

// The error of a failed payment: the game's order number follows.
inline constexpr const char* kTalvorPayFailErrorFormat = "订单号==%@";

// Exception-report actions.
inline constexpr const char* kTalvorErrorActionInit = "error_init";
inline constexpr const char* kTalvorErrorActionLogin = "error_login";
inline constexpr const char* kTalvorErrorActionPay = "error_pay";

class TalvorManager : public platform::NQLCoreEntityDelegate,
                      public std::enable_shared_from_this<TalvorManager> {
 public:
  // Any thread. The environment's one facade, made on the first call even
  // when first calls race.
  static std::shared_ptr<TalvorManager> manager();

  TalvorManager(const TalvorManager&) = delete;
  TalvorManager& operator=(const TalvorManager&) = delete;
  ~TalvorManager() override = default;

  // Stores both, hands them to the channel SDK's launch hook (its answer
  // is ignored) and returns true. Main thread.
  bool applicationDidFinishLaunchingWithOptions(
      std::shared_ptr<platform::UIApplication> application,
      const std::optional<platform::Json>& launchOptions);

  // Starts the SDK and returns at once: stores the block, reads the
  // configuration, asks for the device report, registers with the channel
  // SDK and sends the init request. An ok answer calls the block with
  // {"status": "1"} on the main thread; a failed one is retried without
  // end and never reported. A null block only logs. Main thread.
  void sdkInitWithBlock(TalvorInitBlock block);
  // Stores both blocks and starts the channel login; returns at once.
  // Either block null: only logs, stores nothing. Main thread.
  void sdkLoginWithBlock(TalvorLoginBlock loginBlock, TalvorLogoutBlock logoutBlock);
  // Starts the channel logout; the outcome comes as logOutCallBack.
  void sdkLogout();
  // Reports a role event to the collect server and, for every action but
  // 4, to the channel SDK. Not gated by the SDK's start. Main thread.
  void updataRoleInfoAction(TalvorRoleAction action, const std::optional<std::string>& roleID,
                            const std::optional<std::string>& roleName, int32_t roleLevel,
                            int32_t serverID, const std::optional<std::string>& serverName,
                            const std::optional<std::string>& balance, int32_t vipLevel,
                            const std::optional<std::string>& partyName,
                            const std::optional<std::string>& extra);
  // Stores the block and creates the order; the block receives exactly
  // one outcome per order unless a later order replaces it: at once when
  // the SDK has not started or the order cannot be sent, from the main
  // queue when the server refuses it, on the channel SDK's thread when the
  // channel reports the payment. A null block only logs. Main thread.
  void createOrder(double money, const std::optional<std::string>& subject,
                   const std::optional<std::string>& orderNumber,
                   const std::optional<std::string>& roleName, int32_t roleLevel,
                   const std::optional<std::string>& roleID, int32_t serverID,
                   const std::optional<std::string>& serverName,
                   const std::optional<std::string>& ext, TalvorOrderBlock block);
  // Installs the receiver of log() texts; a null block changes nothing.
  void logErrorMessage(TalvorErrorMessageBlock block);
  // Reads TalvorSDKParameter.plist of the main bundle into
  // StaticParamete, with the app key from the settings. Without the file:
  // log() with kTalvorParameterFileMissingMessage, nothing set.
  void configBasicParameter();
  // The init request; see sdkInitWithBlock. Any thread.
  void loadInit();
  // Installs a cellular-data watcher whose report of "not restricted"
  // sends loadInit again. Any thread.
  void checkNetWorking();
  // Verifies channel login data on the server; the login block gets the
  // outcome (at once on this thread when no verification URL is stored).
  void checkChannelLogin(const platform::Json& loginData);
  // An order that the server did not accept: exception report, then the
  // order block with {"status": "0", "error": text form of `error`}.
  void channelCreateOrderError(const std::optional<std::string>& error);
  // Hands `text` to the installed error-message block; nothing else.
  void log(const std::string& text);
  // Registers the facade as the channel SDK's listener.
  void channelRegister();
  // The channel SDK's launch hook with the stored application and
  // options, then channelInitSuccess.
  void channelInit();
  // The init block with {"status": "1"}.
  void channelInitSuccess();
  // Exception report "error_init", then the init block with status "0".
  void channelInitFail(const std::optional<std::string>& text);
  // The channel SDK's login start.
  void channelLogin();
  // Channel callback (channel thread): verifies the channel account.
  void zwnq_LightGetChannelLoginCallBack(const platform::Json& info) override;
  // Exception report "error_login", then the login block with status "0".
  void channelLoginFail(const std::optional<std::string>& text);
  // The channel SDK's logout.
  void channelLogout();
  // Channel callback (channel thread), for every logout the channel
  // reports: deletes the stored access token and user info, then calls the
  // logout block with {"status": "1"}.
  void logOutCallBack(const std::optional<std::string>& text) override;
  // The channel SDK's role update with the role-update JSON text; for
  // action 4 nothing.
  void channelUploadRoleInfoInfo(TalvorRoleAction action, const std::optional<std::string>& roleID,
                                 const std::optional<std::string>& roleName, int32_t roleLevel,
                                 int32_t serverID, const std::optional<std::string>& serverName,
                                 const std::optional<std::string>& balance, int32_t vipLevel,
                                 const std::optional<std::string>& partyName,
                                 const std::optional<std::string>& extra);
  // Channel callback; ignored.
  void getUpdateRoleCallBack(const platform::Json& info) override;
  // Hands the order answer's "cch_data" to the channel SDK's payment as
  // the order JSON text. No block is called here.
  void channelCreateOrder(const platform::Json& data);
  // Channel callback (channel thread): the order block with {"status": "1"}.
  void getPaySuccessCallBack(const platform::Json& info) override;
  // Channel callback (channel thread): exception report with "cpOrder",
  // then the order block with {"status": "0", "error": "订单号==" + cpOrder}.
  void getPayFailCallBack(const platform::Json& info) override;
  // Stores `result` for the answer, replacing the block before, then asks
  // the channel SDK whether the server may be entered.
  void checkIsCanEnterServiceWithServiceID(const std::optional<std::string>& serviceID,
                                           const std::optional<std::string>& serviceName,
                                           TalvorCanEnterServiceBlock result);
  // Channel callback: the stored server-entry block with text == "1".
  void canEnterListenCallBack(const std::optional<std::string>& result) override;
  // The channel's shop pages. Not gated by the SDK's start.
  void openGmShop();
  void openResourceStore();
  void openSuperDiscount();
  // Stores the listener weakly; null clears it.
  void addManagerDelegateWithListener(const std::shared_ptr<TalvorManagerDelegate>& listener);
  // Channel callback (channel thread): hands the text to the listener
  // when it answers zwRechargeCallBack.
  void rechargeCallBack(const std::optional<std::string>& text) override;

  // Properties. Any thread.
  std::shared_ptr<TalvorManagerDelegate> managerDelegate() const;
  void setManagerDelegate(std::weak_ptr<TalvorManagerDelegate> listener);
  std::shared_ptr<platform::UIApplication> application() const;
  void setApplication(std::shared_ptr<platform::UIApplication> application);
  std::optional<platform::Json> launchOptions() const;
  void setLaunchOptions(std::optional<platform::Json> launchOptions);
  bool initSuccess() const { return is_init_success_.load(); }
  void setIsInitSuccess(bool value) { is_init_success_.store(value); }
  TalvorInitBlock initBlock() const;
  void setInitBlock(TalvorInitBlock block);
  TalvorLoginBlock loginBlock() const;
  void setLoginBlock(TalvorLoginBlock block);
  TalvorLogoutBlock logoutBlock() const;
  void setLogoutBlock(TalvorLogoutBlock block);
  TalvorOrderBlock orderBlock() const;
  void setOrderBlock(TalvorOrderBlock block);
  TalvorErrorMessageBlock errorMessageBlock() const;
  void setErrorMessageBlock(TalvorErrorMessageBlock block);
  TalvorCanEnterServiceBlock canEnterServiceBlock() const;
  void setCanEnterServiceBlock(TalvorCanEnterServiceBlock block);

 private:
  TalvorManager() = default;

  mutable std::mutex mutex_;
  std::weak_ptr<TalvorManagerDelegate> manager_delegate_;  // guarded by mutex_
  std::shared_ptr<platform::UIApplication> application_;   // guarded by mutex_
  std::optional<platform::Json> launch_options_;           // guarded by mutex_
  std::atomic<bool> is_init_success_{false};
  TalvorInitBlock init_block_;                          // guarded by mutex_
  TalvorLoginBlock login_block_;                        // guarded by mutex_
  TalvorLogoutBlock logout_block_;                      // guarded by mutex_
  TalvorOrderBlock order_block_;                        // guarded by mutex_
  TalvorErrorMessageBlock error_message_block_;         // guarded by mutex_
  TalvorCanEnterServiceBlock can_enter_service_block_;  // guarded by mutex_
};

}  // namespace talvor
