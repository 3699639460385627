/*
 * Holds the application's state and passes life-cycle events and URLs to the delegate. openURL()
 * records the URL, starts xdg-open for a web URL when external opening is on, tells the presenter
 * the outcome and posts the completion to the main queue. The life-cycle methods note the event on
 * the presenter first, then call the delegate if one is set. mutex_ guards the recorded URLs, the
 * external switch and the exit status; the setters of the other state assert the main thread
 * instead.
 */
#include "platform/ui/UIApplication.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/core/Environment.h"
#include "platform/core/Log.h"
#include "platform/ui/UIApplicationDelegate.h"
#include "platform/ui/UIPresenter.h"
#include "platform/ui/UIWindow.h"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace platform {

namespace {

// Hands `url` to xdg-open as its one argument: no shell ever sees it. The
// child writes to our stderr (stdout carries the game's side of the
// conversation) and is reaped on a thread of its own.
bool spawnOpener(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input keeps the child from consuming ours.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A child inherits the caller's signal mask, so an empty one is set for it; without this flag
  // the mask in the attributes would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // argv takes non-const char pointers, hence the local strings, which must live until the spawn
  // call returns.
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // Searches PATH and returns an error number instead of setting errno. Zero says that the child
  // was started, not that xdg-open managed to open the URL.
  const int failed = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  // waitpid blocks until the child exits, so it runs off the main thread; without it the ended
  // child would stay a zombie. The pid is captured by value because this frame may be gone by
  // then.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
  return Environment::current().singleton<UIApplication>(
      [] { return std::make_shared<UIApplication>(); });
}

void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) {
  PLATFORM_ASSERT_MAIN_THREAD();
  delegate_ = std::move(delegate);
}

void UIApplication::setIdleTimerDisabled(bool disabled) {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().recordEvent(std::string("UIApplication.setIdleTimerDisabled ") +
                                     (disabled ? "YES" : "NO"));
  idle_timer_disabled_ = disabled;
}

void UIApplication::setStatusBarHidden(bool hidden) {
  PLATFORM_ASSERT_MAIN_THREAD();
  status_bar_hidden_ = hidden;
}

void UIApplication::setKeyWindow(const std::shared_ptr<UIWindow>& window) {
  PLATFORM_ASSERT_MAIN_THREAD();
  key_window_ = window;
}

void UIApplication::openURL(const URL& url, const Json& /*options*/, OpenURLCompletion completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const std::string& text = url.absoluteString();
  // A URL of another scheme, such as mailto, does not reach spawnOpener, whatever
  // opens_externally_ says.
  const bool web = url.scheme() == "http" || url.scheme() == "https";
  bool external = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keep the newest URLs only, so a long session does not grow without bound.
    constexpr size_t kMaxRecordedURLs = 1024;
    if (opened_urls_.size() >= kMaxRecordedURLs) {
      // At 1024 entries the oldest 512 go at once and the new URL makes 513, so the shift happens
      // once in 512 calls rather than on each.
      opened_urls_.erase(opened_urls_.begin(), opened_urls_.begin() + static_cast<std::ptrdiff_t>(
                                                                          opened_urls_.size() / 2));
    }
    opened_urls_.push_back(text);
    // Copied out so that the lock is not held while the child is started and the presenter is
    // called.
    external = opens_externally_;
  }
  bool handed_on = false;
  if (external && web) {
    handed_on = spawnOpener(text);
    UIPresenter::current().present(handed_on ? "[open URL] " + text
                                             : "[open URL] could not start xdg-open for " + text);
  } else {
    UIPresenter::current().present(
        "[open URL] " + text +
        (web ? " (headless: recorded, not opened)" : " (not a web URL: recorded, not opened)"));
  }
  if (completion) {
    // Goes through the main queue instead of being called from here. It gets true only when
    // xdg-open was started; a URL that was merely recorded gives false.
    Environment::current().mainQueue().post(
        [completion = std::move(completion), handed_on] { completion(handed_on); });
  }
}

std::vector<std::string> UIApplication::openedURLs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_urls_;
}

void UIApplication::setOpensURLsExternally(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  opens_externally_ = enabled;
}

void UIApplication::deliverWillResignActive() {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().present("[app] will resign active");
  // The local shared_ptr keeps the delegate alive through the call, even if it replaces itself
  // with setDelegate(). The other deliveries do the same.
  if (auto delegate = delegate_) delegate->applicationWillResignActive(shared_from_this());
}

void UIApplication::deliverDidEnterBackground() {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().present("[app] entered the background");
  if (auto delegate = delegate_) delegate->applicationDidEnterBackground(shared_from_this());
}

void UIApplication::deliverWillEnterForeground() {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().present("[app] will enter the foreground");
  if (auto delegate = delegate_) delegate->applicationWillEnterForeground(shared_from_this());
}

void UIApplication::deliverDidBecomeActive() {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().present("[app] became active");
  if (auto delegate = delegate_) delegate->applicationDidBecomeActive(shared_from_this());
}

bool UIApplication::deliverOpenURL(const std::string& url, const Json& options) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto delegate = delegate_;
  // With no delegate set, the URL counts as not handled.
  return delegate ? delegate->applicationOpenURL(shared_from_this(), url, options) : false;
}

void UIApplication::terminateWithStatus(int status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before quit(), so code that runs once the queue has ended finds the status. A later
    // call overwrites it, and without an environment the status is still kept.
    exit_status_ = status;
  }
  if (Environment* env = Environment::currentOrNull()) env->mainQueue().quit();
}

int UIApplication::exitStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_status_;
}

}  // namespace platform
