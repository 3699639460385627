#include "app/QZASDKVRNOProxy.h"

#include "app/AppDelegate.h"
#include "platform/channel/NQLCoreEntity.h"
#include "platform/core/Environment.h"
#include "platform/core/Json.h"
#include "platform/core/Log.h"
#include "platform/device/Bundle.h"

namespace shell {

namespace {

constexpr const char* kInitLog = "**** init ****";
constexpr const char* kDisplayNameKey = "CFBundleDisplayName";

std::string entryPageURL(const platform::Bundle* bundle) {
  if (bundle) {
    if (auto url = bundle->setting(kGameURLSetting)) return *url;
  }
  std::optional<std::string> host = bundle ? bundle->setting(kGameHostSetting) : std::nullopt;
  return "https://" + host.value_or(kDefaultGameHost) + kGamePath;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

std::shared_ptr<QZASDKVRNOProxy> QZASDKVRNOProxy::initWithView(
    std::shared_ptr<platform::UIViewController> viewController, std::weak_ptr<AppDelegate> delegate,
    std::shared_ptr<platform::UIApplication> /*application*/,
    const std::optional<platform::Json>& /*options*/) {
  PLATFORM_ASSERT_MAIN_THREAD();
  std::shared_ptr<QZASDKVRNOProxy> proxy(new QZASDKVRNOProxy());
  proxy->_viewController = std::move(viewController);
  proxy->_delegate = std::move(delegate);
  platform::log(kInitLog);
  auto bundle = platform::Environment::current().find<platform::Bundle>();
  proxy->setGameUrl(entryPageURL(bundle.get()));
  proxy->startPublisherSDK();
  if (bundle) proxy->_gameName = bundle->infoString(kDisplayNameKey);
  proxy->_isLogining = false;
  return proxy;
}

// ---------------------------------------------------------------------------
// Publisher SDK start

void QZASDKVRNOProxy::startPublisherSDK() {
  // Filled with the SDK facade: sdkInitWithBlock with the init block, which
  // registers this proxy as the facade's listener on status "1".
}

// ---------------------------------------------------------------------------
// Account messages

void QZASDKVRNOProxy::goLogin(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::goLogout(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::goSwitchUser(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::restart(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::copyToClipBoard(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::getChannelName(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::onFinallyExitGame(const platform::Json& /*message*/) {}

// ---------------------------------------------------------------------------
// Purchases, role reports and commands

void QZASDKVRNOProxy::goPurchase(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::onGoPaySubs(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::exchangeCode(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::showTool_waited(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::invokeLog(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::executeCommand(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::runRuntime_order(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::exitGameDialog_seats(const platform::Json& /*message*/) {}

// ---------------------------------------------------------------------------
// Reply path

void QZASDKVRNOProxy::callJS(const platform::Json& reply) {
  auto text = platform::writePrettyJson(reply);
  if (!text) return;
  // The runtime expects its operations on the main thread; a reply made on
  // a channel SDK thread is moved there.
  platform::MainQueue& queue = platform::Environment::current().mainQueue();
  if (queue.isMainThread()) {
    if (auto delegate = _delegate.lock()) delegate->betterReality(*text);
    return;
  }
  queue.post([weak = _delegate, text = std::move(*text)] {
    if (auto delegate = weak.lock()) delegate->betterReality(text);
  });
}

// ---------------------------------------------------------------------------
// Forwards to the channel SDK

bool QZASDKVRNOProxy::applicationOpenURL(
    const std::shared_ptr<platform::UIApplication>& application, const std::string& url,
    const platform::Json& options) {
  auto channel = platform::NQLCoreEntity::sharedInstance();
  return channel ? channel->applicationOpenURL(application, url, options) : false;
}

void QZASDKVRNOProxy::applicationDidBecomeActive(
    const std::shared_ptr<platform::UIApplication>& application) {
  if (auto channel = platform::NQLCoreEntity::sharedInstance())
    channel->applicationDidBecomeActive(application);
}

void QZASDKVRNOProxy::applicationWillEnterForeground(
    const std::shared_ptr<platform::UIApplication>& application) {
  if (auto channel = platform::NQLCoreEntity::sharedInstance())
    channel->applicationWillEnterForeground(application);
}

void QZASDKVRNOProxy::applicationDidEnterBackground(
    const std::shared_ptr<platform::UIApplication>& application) {
  if (auto channel = platform::NQLCoreEntity::sharedInstance())
    channel->applicationDidEnterBackground(application);
}

// ---------------------------------------------------------------------------
// Accessors

std::string QZASDKVRNOProxy::gameUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return _gameUrl;
}

void QZASDKVRNOProxy::setGameUrl(std::string gameUrl) {
  std::lock_guard<std::mutex> lock(mutex_);
  _gameUrl = std::move(gameUrl);
}

std::optional<platform::Json> QZASDKVRNOProxy::agentConfig() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return _agentConfig;
}

void QZASDKVRNOProxy::setAgentConfig(std::optional<platform::Json> agentConfig) {
  std::lock_guard<std::mutex> lock(mutex_);
  _agentConfig = std::move(agentConfig);
}

}  // namespace shell
