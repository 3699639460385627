// File: UIApplicationDelegate.h
//
// What the application tells its delegate: the launch, the lifecycle
// changes, open-URL requests. Every member has the phone's default (nothing
// happens, launch answered YES), so a delegate overrides only what it uses.
//
// The application calls these on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Json.h"
#include "platform/ui/UIGeometry.h"

namespace platform {

class UIApplication;
class UIWindow;

// The fetch-completion handler of a remote notification; takes the result
// code (0 new data, 1 no data, 2 failed).
using UIBackgroundFetchCompletion = std::function<void(int result)>;

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;

  virtual bool applicationDidFinishLaunchingWithOptions(
      const std::shared_ptr<UIApplication>& /*application*/,
      const std::optional<Json>& /*launchOptions*/) {
    return true;
  }
  virtual uint64_t applicationSupportedInterfaceOrientationsForWindow(
      const std::shared_ptr<UIApplication>& /*application*/,
      const std::shared_ptr<UIWindow>& /*window*/) {
    return kUIInterfaceOrientationMaskAllButUpsideDown;
  }
  virtual void applicationWillResignActive(const std::shared_ptr<UIApplication>& /*application*/) {}
  virtual void applicationDidEnterBackground(
      const std::shared_ptr<UIApplication>& /*application*/) {}
  virtual void applicationWillEnterForeground(
      const std::shared_ptr<UIApplication>& /*application*/) {}
  virtual void applicationDidBecomeActive(const std::shared_ptr<UIApplication>& /*application*/) {}
  virtual bool applicationOpenURL(const std::shared_ptr<UIApplication>& /*application*/,
                                  const std::string& /*url*/, const Json& /*options*/) {
    return false;
  }
  virtual void applicationDidReceiveRemoteNotification(
      const std::shared_ptr<UIApplication>& /*application*/, const Json& /*notification*/,
      UIBackgroundFetchCompletion /*completionHandler*/) {}
};

}  // namespace platform
