// File: QZASDKVRNOProxy.h
//
// The bridge between the game's messages and the publisher SDK. The
// application delegate makes it once at launch (initWithView) and keeps it
// for the life of the process. The "callNative" dispatcher hands each game
// message the proxy serves to one of its handlers; a handler answers the
// game, where the message has an answer, through callJS(). The proxy also
// forwards open-URL requests and lifecycle events to the channel SDK.
//
// The game's entry-page URL is the bundle setting "GameURL"; without it,
// "https://" + the setting "GameHost" (default "game.talvor.example") +
// "/vrno_web/vrno_kq4/index.html".
//
// Made with initWithView, on the main thread. Handlers, creation and the
// forwards run on the main thread; callJS() and the accessors may be called
// from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Json.h"

namespace platform {
class UIApplication;
class UIViewController;
}  // namespace platform

namespace shell {

class AppDelegate;

inline constexpr const char* kGameURLSetting = "GameURL";
inline constexpr const char* kGameHostSetting = "GameHost";
inline constexpr const char* kDefaultGameHost = "game.talvor.example";
inline constexpr const char* kGamePath = "/vrno_web/vrno_kq4/index.html";

class QZASDKVRNOProxy : public std::enable_shared_from_this<QZASDKVRNOProxy> {
 public:
  // Keeps `viewController`; holds `delegate` weakly (the delegate holds the
  // proxy, and both live as long as the process). Begins the publisher
  // SDK's start and returns at once. `application` and `options` are not used.
  static std::shared_ptr<QZASDKVRNOProxy> initWithView(
      std::shared_ptr<platform::UIViewController> viewController,
      std::weak_ptr<AppDelegate> delegate, std::shared_ptr<platform::UIApplication> application,
      const std::optional<platform::Json>& options);

  // Game message handlers: each takes the parsed message, returns nothing.
  void goLogin(const platform::Json& message);
  void goLogout(const platform::Json& message);
  void goSwitchUser(const platform::Json& message);
  void restart(const platform::Json& message);
  void copyToClipBoard(const platform::Json& message);
  void getChannelName(const platform::Json& message);
  void onFinallyExitGame(const platform::Json& message);
  void goPurchase(const platform::Json& message);
  void onGoPaySubs(const platform::Json& message);
  void exchangeCode(const platform::Json& message);
  void showTool_waited(const platform::Json& message);
  void invokeLog(const platform::Json& message);
  void executeCommand(const platform::Json& message);
  void runRuntime_order(const platform::Json& message);
  void exitGameDialog_seats(const platform::Json& message);

  // Any thread. Writes `reply` as pretty JSON and hands it to the game
  // through the delegate's betterReality(): at once on the main thread,
  // through the main queue from any other thread. A reply that does not
  // write as JSON is not sent.
  void callJS(const platform::Json& reply);

  // Forwards to the channel SDK; without one, open-URL answers false.
  bool applicationOpenURL(const std::shared_ptr<platform::UIApplication>& application,
                          const std::string& url, const platform::Json& options);
  void applicationDidBecomeActive(const std::shared_ptr<platform::UIApplication>& application);
  void applicationWillEnterForeground(const std::shared_ptr<platform::UIApplication>& application);
  void applicationDidEnterBackground(const std::shared_ptr<platform::UIApplication>& application);

  // Any thread.
  bool isLogining() const { return _isLogining.load(); }
  void setIsLogining(bool isLogining) { _isLogining.store(isLogining); }
  std::string gameUrl() const;
  void setGameUrl(std::string gameUrl);
  std::optional<platform::Json> agentConfig() const;
  void setAgentConfig(std::optional<platform::Json> agentConfig);

  // Read-only views of the fields, for tests.
  const std::shared_ptr<platform::UIViewController>& viewController() const {
    return _viewController;
  }
  std::shared_ptr<AppDelegate> delegate() const { return _delegate.lock(); }
  const std::optional<std::string>& gameName() const { return _gameName; }

 private:
  QZASDKVRNOProxy() = default;

  // Starts the publisher SDK (sdkInitWithBlock with the init block).
  void startPublisherSDK();

  std::shared_ptr<platform::UIViewController> _viewController;
  std::weak_ptr<AppDelegate> _delegate;
  std::optional<std::string> _gameName;
  // Set on the main thread, cleared on the thread of the login result.
  std::atomic<bool> _isLogining{false};
  mutable std::mutex mutex_;
  std::string _gameUrl;                        // guarded by mutex_
  std::optional<platform::Json> _agentConfig;  // guarded by mutex_
};

}  // namespace shell
