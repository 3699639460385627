/*
 * Starts the game shell, covers the screen until the game runs, and carries messages between the
 * game and the native side. Launch builds the window, binds the runtime's view, makes the proxy,
 * registers the callbacks and posts the game start to the main queue. From then on the game drives
 * it: text on "callNative" goes through handleMsg() and the route table to the proxy or to a
 * method here, and a "running" state takes the cover down. The launcher and the proxy are null
 * until launch has made them, so the lifecycle and reply methods test them first.
 */
#include "app/AppDelegate.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "app/QZASDKVRNOProxy.h"
#include "app/QZCleverViewController.h"
#include "platform/core/Environment.h"
#include "platform/core/Log.h"
#include "platform/core/TextForm.h"
#include "platform/egret/EgretNativeIOS.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/URL.h"

namespace shell {

namespace {

constexpr const char* kOnStateLog = "onState: %@";
constexpr const char* kOnErrorLog = "onError: %@";
constexpr const char* kOnJSErrorLog = "onJSError: %@";
constexpr const char* kGameStartedLog = "egretGameStarted: %@";
constexpr const char* kLanguageCodeLog = "languageCode : %@";
constexpr const char* kCostTimeLog = "cost time : %@";

constexpr const char* kOnStateEvent = "@onState";
constexpr const char* kOnErrorEvent = "@onError";
constexpr const char* kOnJSErrorEvent = "@onJSError";
constexpr const char* kGameStartedEvent = "@egretGameStarted";

// A report such as {"state":"running"} starts the cover's removal; a report of another state is
// only logged.
constexpr const char* kStateKey = "state";
constexpr const char* kRunningState = "running";
constexpr const char* kStatusBarMethod = "setStatusBar";
constexpr const char* kStatusBarHeightKey = "statusBarHeight";

// The cover's dark grey: 49/256, 49/256, 53/256.
constexpr double kCoverRed = 0.19140625;
constexpr double kCoverGreen = 0.19140625;
constexpr double kCoverBlue = 0.20703125;
constexpr double kCoverAlpha = 1.0;

// The runtime's settings.
constexpr bool kShowFPS = false;
constexpr bool kDisableNativeRender = true;
constexpr bool kEnableGLBatch = true;
constexpr uint32_t kLoadingTimeoutSeconds = 10;
constexpr bool kClearCache = false;
constexpr bool kUseCutout = true;
constexpr const char* kPreloadPath = "/egretGame/preload/";

// Toward zero into 32 bits; out-of-range values are clamped and NaN is 0,
// since the insets come from a device profile the app does not control.
int32_t towardZero(double value) {
  // NaN compares false with both limits below, so without this test it would reach the cast.
  // Casting NaN or an out-of-range double to int32_t is undefined behaviour in C++. Examples: 47.9
  // gives 47, -0.5 gives 0, 1e12 gives 2147483647.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The status-bar height the game is told: the top inset, plus 5 when above 0.
int32_t statusBarHeight(const platform::EdgeInsets& insets) {
  // The fraction is dropped before the test, so an inset below one point counts as none: 44.7
  // becomes 44 and then 49, while 0.6 becomes 0 and stays 0.
  int32_t height = towardZero(insets.top);
  if (height > 0) height += 5;
  return height;
}

// Turns a proxy method into a plain function that fits GameRoute::act. The method is a template
// argument, not a captured value, because a function pointer can carry no state.
template <void (QZASDKVRNOProxy::*Handler)(const platform::Json&)>
void toProxy(AppDelegate& delegate, const platform::Json& message) {
  // The local copy of the shared pointer keeps the proxy alive until the handler returns. With no
  // proxy the message is dropped.
  if (auto proxy = delegate.proxy()) ((*proxy).*Handler)(message);
}

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
  // Null when launch never ran. The destructor body runs before the members are released, so the
  // runtime is destroyed while the proxy, the cover and the window are still held.
  if (_marriage) _marriage->destroy();
}

// ---------------------------------------------------------------------------
// Start-up

bool AppDelegate::applicationDidFinishLaunchingWithOptions(
    const std::shared_ptr<platform::UIApplication>& application,
    const std::optional<platform::Json>& launchOptions) {
  // The delegate must already be owned by a shared_ptr here: weak_from_this() below would
  // otherwise yield an empty pointer, and the delayed start and the callbacks would do nothing.
  PLATFORM_ASSERT_MAIN_THREAD();
  auto screen = platform::UIScreen::mainScreen();

  // 1. The window.
  setWindow(std::make_shared<platform::UIWindow>(screen->bounds()));

  // 2. The launcher, 3. its settings, in this order.
  _marriage = std::make_shared<platform::EgretNativeIOS>();
  auto config = _marriage->config();
  // The settings go in before createEAGLView() and initWithViewController(), so both run with them
  // in place.
  config->showFPS = kShowFPS;
  config->disableNativeRender = kDisableNativeRender;
  config->enableGLBatch = kEnableGLBatch;
  config->loadingTimeout = kLoadingTimeoutSeconds;
  config->clearCache = kClearCache;
  config->useCutout = kUseCutout;
  config->preloadPath = kPreloadPath;

  // 4. The runtime's view in its controller, 5. the binding.
  auto cleverController = QZCleverViewController::initWithEAGLView(_marriage->createEAGLView());
  // On refusal _rootViewController and _proxy stay null and no game start is posted, but _marriage
  // and _window are already set. Code that runs later can therefore meet a launcher without a
  // proxy.
  if (!_marriage->initWithViewController(cleverController)) return false;

  // 6. The shell's root controller.
  auto rootController = std::make_shared<platform::UIViewController>();
  // The two root controllers differ: this field keeps the runtime's controller, while the window's
  // root is the plain controller made above.
  _rootViewController = cleverController;
  _window->setRootViewController(rootController);

  // 7. The container holds the runtime's view inside the shell's window.
  auto container = std::make_shared<platform::UIView>(screen->bounds());
  // The container is both a subview of the window and the root controller's view. The runtime's
  // view goes inside it, giving the chain window, container, runtime view.
  _window->addSubview(container);
  rootController->setView(container);
  container->addSubview(cleverController->view());

  // 8. After the runtime's own window, so the shell's window ends up key.
  _window->makeKeyAndVisible();

  // 9. The proxy begins the publisher SDK's start; nothing waits for it.
  _proxy =
      QZASDKVRNOProxy::initWithView(rootController, weak_from_this(), application, launchOptions);

  // 10.-12.
  setExternalInterfaces();
  // The proxy was given `application` even if it is null; only this direct call needs the test. A
  // disabled idle timer keeps the screen from dimming and locking while nobody touches it.
  if (application) application->setIdleTimerDisabled(true);
  // Cleared first because showDisplayWatch() returns at once while the flag is true. The cover
  // joins the window after the container, so it lies above the runtime's view.
  _isLanguahViewShow = false;
  setProgres(0, 3);

  // 13. The game starts 0.5 s later, whatever the SDK's state by then.
  auto delayedStartBlock = [weak = weak_from_this()] {
    // The posted block holds the delegate weakly: if the delegate is gone when the delay ends, no
    // game starts and nothing is touched.
    if (auto self = weak.lock()) self->startGameProgram();
  };
  platform::Environment::current().mainQueue().postAfter(
      std::chrono::nanoseconds(kDelayedStartNanoseconds), delayedStartBlock);
  return true;
}

uint64_t AppDelegate::applicationSupportedInterfaceOrientationsForWindow(
    const std::shared_ptr<platform::UIApplication>& /*application*/,
    const std::shared_ptr<platform::UIWindow>& /*window*/) {
  return platform::kUIInterfaceOrientationMaskPortrait;
}

void AppDelegate::setExternalInterfaces() {
  // _marriage is used without a test further down, so the launcher must exist before this runs.
  // Launch calls it before posting the game start, so the handlers are in place when the game
  // begins.
  PLATFORM_ASSERT_MAIN_THREAD();
  // The runtime holds these for its life and is held by this delegate, so
  // they hold the delegate weakly.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  auto callNativeHandler = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->handleMsg(text);
  };
  auto onStateHandler = [weak](const std::string& text) {
    platform::log(platform::format(kOnStateLog, {text}));
    // The text was logged before parsing, so a malformed report still leaves a trace; it just goes
    // no further.
    const platform::JsonReadResult read = platform::readJson(text);
    if (!read.value) return;
    // A missing "state" member gives an empty optional, which compares unequal to the text, so the
    // cover stays.
    if (platform::stringMember(*read.value, kStateKey) == kRunningState) {
      if (auto self = weak.lock()) self->hideDisplayWatch();
    }
  };
  // The error and game-started handlers only log. They capture nothing, so they work whether or
  // not the delegate still lives.
  auto onErrorHandler = [](const std::string& text) {
    platform::log(platform::format(kOnErrorLog, {text}));
  };
  auto onJSErrorHandler = [](const std::string& text) {
    platform::log(platform::format(kOnJSErrorLog, {text}));
  };
  auto gameStartedHandler = [](const std::string& text) {
    platform::log(platform::format(kGameStartedLog, {text}));
  };
  _marriage->setExternalInterface(kCallNativeChannel, callNativeHandler);
  _marriage->setExternalInterface(kOnStateEvent, onStateHandler);
  _marriage->setExternalInterface(kOnErrorEvent, onErrorHandler);
  _marriage->setExternalInterface(kOnJSErrorEvent, onJSErrorHandler);
  _marriage->setExternalInterface(kGameStartedEvent, gameStartedHandler);
}

void AppDelegate::startGameProgram() {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The URL is read when the delayed block runs, not at launch, so a change the proxy makes to it
  // within that half second still counts.
  if (!_marriage || !_proxy) return;
  _marriage->startGame(_proxy->gameUrl());
}

int32_t AppDelegate::currentTimeStr() const {
  const int64_t ms = platform::Environment::current().wallClock().millisecondsSince1970();
  return towardZero(static_cast<double>(ms));
}

// ---------------------------------------------------------------------------
// The start-up cover

void AppDelegate::setProgres(int32_t /*progress*/, int32_t /*max*/) {
  showDisplayWatch();
}

void AppDelegate::showDisplayWatch() {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The flag allows one cover at a time. It stays true through the fade as well, so a call during
  // the fade adds no second cover.
  if (_isLanguahViewShow) return;
  _isLanguahViewShow = true;
  _macroelementView = std::make_shared<platform::UIImageView>(
      std::nullopt, platform::UIScreen::mainScreen()->bounds());
  _macroelementView->setBackgroundColor(
      platform::UIColor::colorWithRed(kCoverRed, kCoverGreen, kCoverBlue, kCoverAlpha));
  // Without a window the cover is still made and the flag still set, but the view is attached to
  // nothing.
  if (_window) _window->addSubview(_macroelementView);
  const std::string advertisingIdentifier =
      platform::Environment::current().get<platform::Device>().advertisingIdentifier();
  platform::log(platform::format(kCostTimeLog, {advertisingIdentifier}));
}

void AppDelegate::hideDisplayWatch() {
  PLATFORM_ASSERT_MAIN_THREAD();
  // With no cover up there is nothing to fade, so a "running" report that arrives after the fade
  // has ended has no effect.
  if (!_isLanguahViewShow) return;
  auto cover = _macroelementView;
  auto coverFadeAnimations = [] {};
  // The completion owns the cover strongly and the delegate weakly, so the view is removed even if
  // the delegate goes away during the fade. The flag falls only here, after the removal, which is
  // when showDisplayWatch() can act again.
  auto coverFadeCompletion = [weak = weak_from_this(), cover](bool /*finished*/) {
    if (cover) cover->removeFromSuperview();
    if (auto self = weak.lock()) self->_isLanguahViewShow = false;
  };
  platform::UIView::transitionWithView(cover, kCoverFadeSeconds,
                                       platform::kUIViewAnimationOptionTransitionCrossDissolve,
                                       coverFadeAnimations, coverFadeCompletion);
}

// ---------------------------------------------------------------------------
// Lifecycle

void AppDelegate::applicationWillResignActive(
    const std::shared_ptr<platform::UIApplication>& /*application*/) {}

bool AppDelegate::applicationOpenURL(const std::shared_ptr<platform::UIApplication>& application,
                                     const std::string& url, const platform::Json& options) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Without a proxy the URL is reported as not handled.
  return _proxy ? _proxy->applicationOpenURL(application, url, options) : false;
}

void AppDelegate::applicationDidReceiveRemoteNotification(
    const std::shared_ptr<platform::UIApplication>& /*application*/,
    const platform::Json& /*notification*/,
    platform::UIBackgroundFetchCompletion /*completionHandler*/) {}

void AppDelegate::applicationDidEnterBackground(
    const std::shared_ptr<platform::UIApplication>& application) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The runtime is paused before the proxy hears of the change. applicationWillEnterForeground()
  // is the counterpart and keeps the same order, runtime first, so each pause here is matched by a
  // resume there.
  if (_marriage) _marriage->pause();
  if (_proxy) _proxy->applicationDidEnterBackground(application);
}

void AppDelegate::applicationWillEnterForeground(
    const std::shared_ptr<platform::UIApplication>& application) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (_marriage) _marriage->resume();
  if (_proxy) _proxy->applicationWillEnterForeground(application);
}

void AppDelegate::applicationDidBecomeActive(
    const std::shared_ptr<platform::UIApplication>& application) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (_proxy) _proxy->applicationDidBecomeActive(application);
}

// ---------------------------------------------------------------------------
// The game message channel

void AppDelegate::handleMsg(const std::string& text) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const platform::JsonReadResult read = platform::readJson(text);
  // Stays empty for text that is not JSON, for JSON that is not an object, and for an object
  // without a "method" string. All of these are logged with the placeholder text and then dropped.
  std::optional<std::string> method;
  if (read.value && read.value->is_object())
    method = platform::stringMember(*read.value, kMethodKey);
  platform::log(platform::format(kMethodLog, {method ? *method : platform::kMissingText}));
  if (!method) return;
  // Dereferencing read.value holds because `method` is set only when the value exists and is an
  // object. An unknown method has been logged by now and is otherwise ignored.
  if (const GameRoute* route = routeForMethod(*method)) route->act(*this, *read.value);
}

// The table is static, so a returned pointer stays valid after the call. Its lambdas capture
// nothing, which lets them convert to the plain function pointer in GameRoute. To add a game
// message, add a row; handleMsg() needs no change.
const GameRoute* AppDelegate::routeForMethod(const std::string& method) {
  // Compared byte for byte, in this order; the first equal route acts.
  static const GameRoute kRoutes[] = {
      {"goLogin", "goLogin: then saveArea",
       [](AppDelegate& self, const platform::Json& message) {
         // The login request goes to the proxy first, then the status-bar height follows without
         // waiting for a login result.
         toProxy<&QZASDKVRNOProxy::goLogin>(self, message);
         self.saveArea();
       }},
      {"goLogout", "goLogout:", toProxy<&QZASDKVRNOProxy::goLogout>},
      {"goSwitchUser", "goSwitchUser:", toProxy<&QZASDKVRNOProxy::goSwitchUser>},
      {"restart", "restart:", toProxy<&QZASDKVRNOProxy::restart>},
      {"copyToClipBoard", "copyToClipBoard:", toProxy<&QZASDKVRNOProxy::copyToClipBoard>},
      {"getChannelName", "getChannelName:", toProxy<&QZASDKVRNOProxy::getChannelName>},
      {"onFinallyExitGame", "onFinallyExitGame:", toProxy<&QZASDKVRNOProxy::onFinallyExitGame>},
      {"goPurchase", "goPurchase:", toProxy<&QZASDKVRNOProxy::goPurchase>},
      {"goPaySubs", "onGoPaySubs:", toProxy<&QZASDKVRNOProxy::onGoPaySubs>},
      {"exchangeCode", "exchangeCode:", toProxy<&QZASDKVRNOProxy::exchangeCode>},
      {"showTool", "showTool_waited:", toProxy<&QZASDKVRNOProxy::showTool_waited>},
      {"invokeLog", "invokeLog:", toProxy<&QZASDKVRNOProxy::invokeLog>},
      {"executeCommand", "executeCommand:", toProxy<&QZASDKVRNOProxy::executeCommand>},
      {"runRuntime", "runRuntime_order:", toProxy<&QZASDKVRNOProxy::runRuntime_order>},
      {"exitGameDialog", "exitGameDialog_seats:", toProxy<&QZASDKVRNOProxy::exitGameDialog_seats>},
      {"openURL",
       "openurl:", [](AppDelegate& self, const platform::Json& message) { self.openurl(message); }},
      {"ploading", "nothing", [](AppDelegate&, const platform::Json&) {}},
      {"saveArea", "the safe-area message",
       [](AppDelegate& self, const platform::Json&) { self.sendSafeArea(); }},
  };
  for (const auto& route : kRoutes) {
    // Case counts: "openURL" matches its row, "openUrl" matches none.
    if (method == route.method) return &route;
  }
  return nullptr;
}

std::shared_ptr<platform::UIView> AppDelegate::runtimeView() const {
  // Null when there is no launcher or no bound controller. Callers pass the result to
  // zfw_safeAreaInset(), which turns null into zero insets.
  if (!_marriage) return nullptr;
  auto controller = _marriage->getRootViewController();
  return controller ? controller->view() : nullptr;
}

// Not the handler of the game's "saveArea" message, which runs sendSafeArea(); this one runs as
// part of the goLogin route.
void AppDelegate::saveArea() {
  PLATFORM_ASSERT_MAIN_THREAD();
  const platform::EdgeInsets insets = zfw_safeAreaInset(runtimeView());
  if (!_proxy) return;
  // A top inset of 44 is sent as the method "setStatusBar" with a statusBarHeight of 49.
  _proxy->callJS({{kMethodKey, kStatusBarMethod}, {kStatusBarHeightKey, statusBarHeight(insets)}});
}

void AppDelegate::sendSafeArea() {
  const platform::EdgeInsets insets = zfw_safeAreaInset(runtimeView());
  // Only the top edge gets the extra 5. Insets of top 47.6, left 0, bottom 34.5 and right 0 are
  // sent as 52, 0, 34 and 0.
  const int32_t top = statusBarHeight(insets);
  const int32_t left = towardZero(insets.left);
  const int32_t bottom = towardZero(insets.bottom);
  const int32_t right = towardZero(insets.right);
  // The language is only logged; the message to the game holds just the four insets.
  platform::log(platform::format(kLanguageCodeLog, {platform::textForm(getSystemLanguage())}));
  auto text = platform::writePrettyJson(
      {{"top", top}, {"left", left}, {"bottom", bottom}, {"right", right}});
  if (!text || !_marriage) return;
  // Goes straight to the launcher on the start channel, not through the proxy as saveArea() does,
  // so it needs no proxy.
  _marriage->callExternalInterface(kCallJSStartChannel, *text);
}

platform::EdgeInsets AppDelegate::zfw_safeAreaInset(
    const std::shared_ptr<platform::UIView>& view) const {
  return view ? view->safeAreaInsets() : platform::EdgeInsets{};
}

std::optional<std::string> AppDelegate::getSystemLanguage() const {
  const platform::Device& device = platform::Environment::current().get<platform::Device>();
  const std::vector<std::string> languages = device.preferredLanguages();
  if (languages.empty()) return std::nullopt;
  std::string language = languages.front();
  const std::optional<std::string> country = device.localeCountryCode();
  // An empty country would make the suffix a bare hyphen; it names no country.
  if (!country || country->empty()) return language;
  // The hyphen belongs to the match, so "zh-Hans-CN" with country "CN" becomes "zh-Hans", while
  // "en-US" with country "GB" stays whole.
  const std::string suffix = "-" + *country;
  std::string result;
  size_t start = 0;
  // Copies the text between matches, so the suffix is dropped wherever it occurs. For "zh-Hans-CN"
  // the match is at 7: characters 0 to 6 are copied and `start` becomes 10, the string's length.
  // The append after the loop then adds nothing, which is valid for a position equal to the
  // length.
  for (size_t found; (found = language.find(suffix, start)) != std::string::npos;
       start = found + suffix.size()) {
    result.append(language, start, found - start);
  }
  result.append(language, start, std::string::npos);
  return result;
}

void AppDelegate::openurl(const platform::Json& message) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const std::optional<std::string> text = platform::stringMember(message, kUrlKey);
  // A message without a "url" string, or with text that makes no URL, is dropped without a reply
  // to the game.
  if (!text) return;
  const auto url = platform::URL::URLWithString(*text);
  if (!url) return;
  platform::UIApplication::sharedApplication()->openURL(*url, platform::Json::object(), nullptr);
}

void AppDelegate::betterReality(const std::string& text) {
  // The text is passed on as it stands, with no parsing or check, so the caller must supply what
  // the game expects. Without a launcher it is dropped.
  if (_marriage) _marriage->callExternalInterface(kCallJSChannel, text);
}

}  // namespace shell
