// File: AppDelegate.h
//
// The application delegate of the game shell: the start-up sequence (window,
// runtime launcher and its settings, the runtime's view in a
// QZCleverViewController, the shell's root controller and container, the
// bridge proxy, the runtime callbacks, the idle timer, the start-up cover
// and the game start 0.5 s after launch), the start-up cover, the lifecycle
// forwarding, and the game message channel: the "callNative" dispatcher
// handleMsg(), the status-bar and safe-area replies and the reply path
// betterReality().
//
// Exactly one per process, made by UIApplicationMain from the class name
// "AppDelegate" (AppEnvironment registers it) with std::make_shared. It
// holds the launcher, the runtime's controller, the proxy, the cover and the
// window for its life; the proxy and the runtime callbacks hold it weakly.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Json.h"
#include "platform/device/Device.h"
#include "platform/ui/UIApplicationDelegate.h"

namespace platform {
class EgretNativeIOS;
class UIImageView;
class UIView;
class UIWindow;
}  // namespace platform

namespace shell {

class QZASDKVRNOProxy;
class QZCleverViewController;

// The channels of the runtime's external interface.
inline constexpr const char* kCallNativeChannel = "callNative";    // game to shell
inline constexpr const char* kCallJSChannel = "callJS";            // shell to game: replies
inline constexpr const char* kCallJSStartChannel = "callJSStart";  // shell to game: safe area

// Shared by the dispatcher and the proxy: the member that names a game
// message or reply, the member holding a URL, and the line that logs a
// method or sub-command.
inline constexpr const char* kMethodKey = "method";
inline constexpr const char* kUrlKey = "url";
inline constexpr const char* kMethodLog = "method:%s";

class AppDelegate;

// One route of the "callNative" dispatcher: the "method" it matches, the
// operation it leads to (for people and tests), and what it does.
struct GameRoute {
  const char* method;
  const char* handler;
  void (*act)(AppDelegate& delegate, const platform::Json& message);
};

class AppDelegate : public platform::UIApplicationDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // The class name UIApplicationMain is given.
  static constexpr const char* kClassName = "AppDelegate";
  // 0.5 s from launch to the game start; 1.0 s for the cover to fade.
  static constexpr int64_t kDelayedStartNanoseconds = 500000000;
  static constexpr double kCoverFadeSeconds = 1.0;

  AppDelegate();
  // Destroys the runtime.
  ~AppDelegate() override;

  // The start-up sequence; false, with nothing shown, registered or
  // started, when the runtime refuses the controller.
  bool applicationDidFinishLaunchingWithOptions(
      const std::shared_ptr<platform::UIApplication>& application,
      const std::optional<platform::Json>& launchOptions) override;
  // Portrait only.
  uint64_t applicationSupportedInterfaceOrientationsForWindow(
      const std::shared_ptr<platform::UIApplication>& application,
      const std::shared_ptr<platform::UIWindow>& window) override;
  void applicationWillResignActive(
      const std::shared_ptr<platform::UIApplication>& application) override;
  // The proxy's answer.
  bool applicationOpenURL(const std::shared_ptr<platform::UIApplication>& application,
                          const std::string& url, const platform::Json& options) override;
  void applicationDidReceiveRemoteNotification(
      const std::shared_ptr<platform::UIApplication>& application,
      const platform::Json& notification,
      platform::UIBackgroundFetchCompletion completionHandler) override;
  void applicationDidEnterBackground(
      const std::shared_ptr<platform::UIApplication>& application) override;
  void applicationWillEnterForeground(
      const std::shared_ptr<platform::UIApplication>& application) override;
  void applicationDidBecomeActive(
      const std::shared_ptr<platform::UIApplication>& application) override;

  // Registers the five runtime callbacks.
  void setExternalInterfaces();
  // Both arguments are ignored; puts the cover up.
  void setProgres(int32_t progress, int32_t max);
  void showDisplayWatch();
  void hideDisplayWatch();
  // startGame with the proxy's gameUrl.
  void startGameProgram();
  // Milliseconds since 1970, toward zero, clamped to 32 bits.
  int32_t currentTimeStr() const;

  // The "callNative" dispatcher: never throws, whatever `text` holds.
  void handleMsg(const std::string& text);
  // The route whose "method" equals `method` byte for byte, or nullptr.
  static const GameRoute* routeForMethod(const std::string& method);
  // Sends the status-bar reply.
  void saveArea();
  // The view's safe-area insets, unchanged; zero for no view.
  platform::EdgeInsets zfw_safeAreaInset(const std::shared_ptr<platform::UIView>& view) const;
  // The first preferred language without the locale's country suffix.
  std::optional<std::string> getSystemLanguage() const;
  // Asks the system to open the message's "url".
  void openurl(const platform::Json& message);
  // Hands `text` to the runtime under "callJS", on the calling thread.
  void betterReality(const std::string& text);

  std::shared_ptr<platform::UIWindow> window() const { return _window; }
  void setWindow(std::shared_ptr<platform::UIWindow> window) { _window = std::move(window); }

  // Read-only views of the fields, for tests and the proxy.
  const std::shared_ptr<platform::EgretNativeIOS>& marriage() const { return _marriage; }
  const std::shared_ptr<QZASDKVRNOProxy>& proxy() const { return _proxy; }
  const std::shared_ptr<platform::UIImageView>& macroelementView() const {
    return _macroelementView;
  }
  const std::shared_ptr<QZCleverViewController>& rootViewController() const {
    return _rootViewController;
  }
  bool isLanguahViewShow() const { return _isLanguahViewShow; }

 private:
  // The safe-area route: the four insets over "callJSStart".
  void sendSafeArea();
  // The view of the runtime's bound controller, or nullptr.
  std::shared_ptr<platform::UIView> runtimeView() const;

  std::shared_ptr<platform::EgretNativeIOS> _marriage;
  std::shared_ptr<QZASDKVRNOProxy> _proxy;
  std::shared_ptr<platform::UIImageView> _macroelementView;
  std::shared_ptr<QZCleverViewController> _rootViewController;
  bool _isLanguahViewShow = false;
  std::shared_ptr<platform::UIWindow> _window;
};

}  // namespace shell
