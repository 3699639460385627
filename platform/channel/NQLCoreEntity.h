// File: NQLCoreEntity.h
//
// The channel SDK as the app sees it: the entry object that sharedInstance()
// returns and the listener protocol through which it reports back. On the
// phone this is a closed framework; here the environment holds the
// implementation as a service (std::shared_ptr<platform::NQLCoreEntity>),
// normally the simulated channel.
//
// The channel calls its listener on a thread of its own choosing, never
// necessarily the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Json.h"

namespace platform {

class UIApplication;

class NQLCoreEntityDelegate {
 public:
  virtual ~NQLCoreEntityDelegate() = default;
  virtual void zwnq_LightGetChannelLoginCallBack(const Json& info) = 0;
  virtual void getUpdateRoleCallBack(const Json& info) = 0;
  virtual void canEnterListenCallBack(const std::optional<std::string>& result) = 0;
  virtual void getPaySuccessCallBack(const Json& info) = 0;
  virtual void getPayFailCallBack(const Json& info) = 0;
  virtual void logOutCallBack(const std::optional<std::string>& text) = 0;
  virtual void rechargeCallBack(const std::optional<std::string>& text) = 0;
};

class NQLCoreEntity {
 public:
  virtual ~NQLCoreEntity() = default;

  // The environment's channel SDK object.
  static std::shared_ptr<NQLCoreEntity> sharedInstance();

  // The channel holds the listener weakly.
  virtual void zwnq_setStartLoginListener(std::weak_ptr<NQLCoreEntityDelegate> listener) = 0;
  virtual bool applicationDidFinishLaunchingWithOptions(
      std::shared_ptr<UIApplication> application, const std::optional<Json>& launchOptions) = 0;
  virtual void zwnq_lightLoginStart() = 0;
  virtual void zwnq_logout() = 0;
  virtual void zwnq_superRoleUpdate(const std::string& roleJson) = 0;
  virtual void zwnq_superOrder(const std::string& orderJson) = 0;
  virtual void zwnq_openGmShop() = 0;
  virtual void zwnq_openResourceStore() = 0;
  virtual void zwnq_openSuperDiscount() = 0;
  virtual void zwnq_canEnterGameWithServiceID(const std::optional<std::string>& serviceID,
                                              const std::optional<std::string>& serviceName) = 0;
  virtual bool applicationOpenURL(std::shared_ptr<UIApplication> application,
                                  const std::string& url, const Json& options) = 0;
  virtual void applicationDidBecomeActive(std::shared_ptr<UIApplication> application) = 0;
  virtual void applicationWillEnterForeground(std::shared_ptr<UIApplication> application) = 0;
  virtual void applicationDidEnterBackground(std::shared_ptr<UIApplication> application) = 0;
};

}  // namespace platform
