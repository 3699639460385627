// File: UIApplication.h
//
// The application object: one per environment, made on first use by
// sharedApplication(). It holds the delegate (strongly: the delegate lives
// as long as the application), the idle-timer and status-bar flags and the
// key window, and opens URLs.
//
// Opening a URL: every request is recorded (openedURLs()) and presented.
// When the application opens URLs externally (setOpensURLsExternally, off
// by default: headless), an http or https URL is handed to `xdg-open` as its
// one argument, without a shell; other URLs are never handed on.
//
// The system's side: the deliver* members play what the phone's system
// would do (a lifecycle change, an open-URL request from another app), and
// terminateWithStatus() ends the run loop of UIApplicationMain.
//
// Main thread only, except where a member says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Json.h"
#include "platform/ui/URL.h"

namespace platform {

class UIApplicationDelegate;
class UIWindow;

class UIApplication : public std::enable_shared_from_this<UIApplication> {
 public:
  using OpenURLCompletion = std::function<void(bool success)>;

  // Any thread. The installed environment's application, made on first use.
  static std::shared_ptr<UIApplication> sharedApplication();

  std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate);

  bool isIdleTimerDisabled() const { return idle_timer_disabled_; }
  void setIdleTimerDisabled(bool disabled);
  bool isStatusBarHidden() const { return status_bar_hidden_; }
  void setStatusBarHidden(bool hidden);

  std::shared_ptr<UIWindow> keyWindow() const { return key_window_.lock(); }
  // Called by UIWindow::makeKeyAndVisible.
  void setKeyWindow(const std::shared_ptr<UIWindow>& window);

  // Asks the system to open `url`. `completion` (may be empty) runs later on
  // the main queue with whether the URL was handed on.
  void openURL(const URL& url, const Json& options, OpenURLCompletion completion);
  // Any thread. Every URL asked for, oldest first.
  std::vector<std::string> openedURLs() const;
  // Any thread.
  void setOpensURLsExternally(bool enabled);

  // The system's side (main thread): each calls the delegate, when there is
  // one, as the phone's system would.
  void deliverWillResignActive();
  void deliverDidEnterBackground();
  void deliverWillEnterForeground();
  void deliverDidBecomeActive();
  // The delegate's answer, or false without a delegate.
  bool deliverOpenURL(const std::string& url, const Json& options);

  // Any thread. Makes UIApplicationMain's run loop stop and return `status`.
  void terminateWithStatus(int status);
  int exitStatus() const;

 private:
  std::shared_ptr<UIApplicationDelegate> delegate_;
  bool idle_timer_disabled_ = false;
  bool status_bar_hidden_ = false;
  std::weak_ptr<UIWindow> key_window_;

  mutable std::mutex mutex_;
  std::vector<std::string> opened_urls_;  // guarded by mutex_
  bool opens_externally_ = false;         // guarded by mutex_
  int exit_status_ = 0;                   // guarded by mutex_
};

}  // namespace platform
