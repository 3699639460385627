// File: QZASDKVRNOProxy.h
//
// The bridge between the game's messages and the publisher SDK. The
// application delegate makes it once at launch (initWithView), which starts
// the SDK, and keeps it for the life of the process. The "callNative"
// dispatcher hands each game message the proxy serves to one of its
// handlers; a handler turns it into calls on talvor::TalvorManager and
// answers the game, where the message has an answer, through callJS(): at
// once, or later from the SDK's result blocks ("loginCB", "onGoLogout",
// "buyCB"). The proxy also forwards open-URL requests and lifecycle events
// to the channel SDK.
//
// The game's entry-page URL is the bundle setting "GameURL"; without it,
// "https://" + the setting "GameHost" (default "game.talvor.example") +
// "/vrno_web/vrno_kq4/index.html".
//
// Threads. Creation, the handlers and the forwards run on the main thread.
// The result blocks run where the facade calls them: on the main thread for
// results of server answers, on the channel SDK's thread for logouts,
// payment outcomes and a login answered without a request; callJS() moves
// replies made off the main thread to the main queue. callJS(), the blocks
// and the accessors may be called from any thread.
//
// Ownership. Held by shared_ptr: the application delegate holds it for the
// life of the process, the blocks handed to the facade hold it strongly,
// and the facade holds it weakly as its listener. It holds the delegate
// weakly.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Json.h"
#include "platform/ui/UIAlertView.h"
#include "sdk/TalvorTypes.h"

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

// The order cache's places: two key-value stores in the Documents folder
// and one archive file per item SDK id in the temporary folder.
inline constexpr const char* kOrderCacheFolder = "QZASKOUP";
inline constexpr const char* kOrderCacheFileStore = "xxikkjeyf";
inline constexpr const char* kOrderCacheSQLiteStore = "xxikkjeys";
inline constexpr const char* kOrderCacheFileFormat = "tmp_lkanujw_%@.jpx";

class QZASDKVRNOProxy : public talvor::TalvorManagerDelegate,
                        public platform::UIAlertViewDelegate,
                        public std::enable_shared_from_this<QZASDKVRNOProxy> {
 public:
  // Main thread. Keeps `viewController` and holds `delegate` weakly, logs
  // "**** init ****", sets the game URL, starts the publisher SDK
  // (sdkInitWithBlock with sdkInitCallback), reads the display name and
  // clears the login flag; returns at once, the SDK's start going on by
  // itself. `application` and `options` are not used.
  static std::shared_ptr<QZASDKVRNOProxy> initWithView(
      std::shared_ptr<platform::UIViewController> viewController,
      std::weak_ptr<AppDelegate> delegate, std::shared_ptr<platform::UIApplication> application,
      const std::optional<platform::Json>& options);

  // Game message handlers, main thread: each takes the parsed message and
  // returns nothing; a reply, when there is one, goes through callJS().

  // Starts the SDK login unless one is under way (then: nothing at all).
  void goLogin(const platform::Json& message);
  // Asks the SDK to log out; "onGoLogout" comes when the channel reports it.
  void goLogout(const platform::Json& message);
  // Accepted; nothing happens.
  void goSwitchUser(const platform::Json& message);
  void restart(const platform::Json& message);
  // Puts the "str" text on the general pasteboard (a missing or non-text
  // "str" empties it) and shows a one-button alert saying whether it could.
  void copyToClipBoard(const platform::Json& message);
  // Accepted; nothing happens and nothing is answered.
  void getChannelName(const platform::Json& message);
  void onFinallyExitGame(const platform::Json& message);
  // Creates an order from the message's members; "buyCB" comes from
  // purchaseCallback, possibly before this returns.
  void goPurchase(const platform::Json& message);
  // Reads "action" and does nothing with it.
  void onGoPaySubs(const platform::Json& message);
  // Answers {"method":"exchangeCB","payResult":0} at once, whatever the message.
  void exchangeCode(const platform::Json& message);
  // Accepted; nothing happens.
  void showTool_waited(const platform::Json& message);
  // Logs the type and, for "CreateRole", "PlayerLevelUp" and "EnterMain",
  // reports the role event (1, 2, 3) to the SDK. No reply.
  void invokeLog(const platform::Json& message);
  // Runs the sub-command in "params"."type": three open the channel's shop
  // pages, the others do nothing. No reply.
  void executeCommand(const platform::Json& message);
  // Accepted; nothing happens.
  void runRuntime_order(const platform::Json& message);
  void exitGameDialog_seats(const platform::Json& message);
  // Reads "url" and does nothing with it; nothing sends it.
  void scoreInApp(const platform::Json& message);

  // The blocks handed to the facade. Any thread (the facade's choice).
  // On status 1, registers the proxy as the facade's listener.
  void sdkInitCallback(const talvor::TalvorResultInfo& result);
  // Logs the result without its "token", answers "loginCB" (with
  // "verify_token" and "login_ext" on status 1), then clears the flag; off
  // the main thread both happen together on the main queue.
  void loginCallback(const talvor::TalvorResultInfo& result);
  // Logs the result; on status 1 answers "onGoLogout".
  void logoutCallback(const talvor::TalvorResultInfo& result);
  // payResult: paid on status 1, not paid (with the "error") otherwise.
  void purchaseCallback(const talvor::TalvorResultInfo& result);

  // Any thread. Answers "buyCB" (resp. "subsCB") with "payResult" 0 when
  // `success`, -1 otherwise, after logging "errorMsg %@" with `error`. The
  // certificate is not used and the error does not reach the game.
  void payResult(bool success, const std::optional<std::string>& certificate,
                 const std::optional<std::string>& error);
  void payResult_subs(bool success, const std::optional<std::string>& certificate,
                      const std::optional<std::string>& error);

  // Main thread. The order cache, which nothing in the app calls. cacheOrder
  // archives the message to "tmp_lkanujw_<itemSDKId>.jpx" in the
  // temporary folder and the archived "itemSDKId" under "productId" in the
  // two stores; loadOrderCache logs both stores' "productId" (or writes
  // "error!" / "error2!" on stdout) and returns the message archived for
  // `itemSDKId`, or nullopt. An id that could name a place outside the
  // temporary folder (empty, or holding "/", ".." or a NUL) touches no
  // file: one log line, and nothing is cached or read.
  void cacheOrder(const platform::Json& message);
  std::optional<platform::Json> loadOrderCache(const std::optional<std::string>& itemSDKId);

  // These do nothing.
  void checkPurchase();
  void addPush(const platform::Json& params);
  void rmPush(const platform::Json& params);
  void popUpSocialShareInterface();
  void contactCustomerService();
  void gameAssistantmoduleInterface();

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

  // Any thread. The game's escaped texts: backslash-u escapes and the other
  // old-style property-list escapes resolved, and the four characters
  // "\r\n" (backslash, r, backslash, n) made one line feed; nullopt when
  // the text does not read (it ends in a lone backslash, say).
  std::optional<std::string> replaceUnicode(const std::string& text) const;
  // "+" made a space, then percent escapes decoded as UTF-8; nullopt for a
  // malformed escape or bytes that are not UTF-8.
  std::optional<std::string> decodeFromPercentEscapeString(const std::string& text) const;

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

  // Both payment replies: `method` with payResult 0 or -1.
  void sendPayResult(const char* method, bool success, const std::optional<std::string>& error);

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
