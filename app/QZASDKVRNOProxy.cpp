/*
 * Connects the game's JSON messages to the TalvorManager SDK and sends the answers back. Messages
 * for login, logout, purchases and role reports are read member by member, turned into plain
 * values and handed to the SDK; its result blocks take a "status" of 1 as success and answer
 * through callJS, which moves each reply to the main thread. The login flag links goLogin to
 * loginCallback, so that a second login waits until the first has been answered. An order cache
 * keeps messages in files and the latest item id in key-value stores, and two decoders undo the
 * escapes found in order texts. The app's life-cycle events go to NQLCoreEntity instead.
 */
#include "app/QZASDKVRNOProxy.h"

#include <cstdio>
#include <vector>

#include "app/AppDelegate.h"
#include "app/GameNumbers.h"
#include "app/OpenStepString.h"
#include "platform/channel/NQLCoreEntity.h"
#include "platform/core/Environment.h"
#include "platform/core/Json.h"
#include "platform/core/Log.h"
#include "platform/core/TextForm.h"
#include "platform/device/Bundle.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Archiver.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/KeyValueStore.h"
#include "platform/ui/UIPasteboard.h"
#include "sdk/TalvorManager.h"

namespace shell {

namespace {

using platform::Json;

// Log lines.
constexpr const char* kInitLog = "**** init ****";
constexpr const char* kLoginStartLog = "调用登录";
constexpr const char* kLoginResultLog = "登录回调%@";
constexpr const char* kLogoutResultLog = "登出回调%@";
constexpr const char* kPurchaseLog = "支付参数： %@";
constexpr const char* kPurchaseServerNameLog = "支付参数serverName： %@";
// The first %@ takes the player id and the second the role name, in the order goPurchase lists
// them.
constexpr const char* kPurchaseNameLog = "支付参数name：%@ %@";
constexpr const char* kPurchaseItemNameLog = "支付参数itemName： %@";
constexpr const char* kPurchaseReservedLog = "支付参数reserved： %@";
constexpr const char* kPayErrorLog = "errorMsg %@";
constexpr const char* kInvokeLog = "invokeLog %@";
constexpr const char* kCacheValueLog = "value %@";
constexpr const char* kCacheValue2Log = "value2 %@";
constexpr const char* kCacheBadIdLog =
    "order cache: item SDK id %@ cannot name a file; nothing done";
// Written on standard output, as the order cache's reader always did.
constexpr const char* kCacheMissingOutput = "error!\n";
constexpr const char* kCacheMissing2Output = "error2!\n";

// The clipboard alert.
constexpr const char* kCopiedMessage = "已复制到粘贴板";
constexpr const char* kCopyFailedMessage = "复制失败";
constexpr const char* kAlertButton = "确定";

// Bundle information.
constexpr const char* kDisplayNameKey = "CFBundleDisplayName";

// Members of game messages.
constexpr const char* kStrKey = "str";
constexpr const char* kItemPriceKey = "itemPrice";
constexpr const char* kItemNameKey = "itemName";
constexpr const char* kOrderIdKey = "orderId";
constexpr const char* kNameKey = "name";
constexpr const char* kLevelKey = "level";
constexpr const char* kPlayerIdKey = "playerId";
constexpr const char* kServerIdKey = "serverId";
constexpr const char* kServerNameKey = "serverName";
constexpr const char* kReservedKey = "reserved";
constexpr const char* kItemSDKIdKey = "itemSDKId";
constexpr const char* kActionKey = "action";
constexpr const char* kTypeKey = "type";
constexpr const char* kRoleIdKey = "roleId";
constexpr const char* kPlayerNameKey = "playerName";
constexpr const char* kVipLevelKey = "vipLevel";
constexpr const char* kPartyNameKey = "partyName";
constexpr const char* kParamsKey = "params";

// Replies.
constexpr const char* kLoginReplyMethod = "loginCB";
constexpr const char* kVerifyTokenKey = "verify_token";
constexpr const char* kLoginExtKey = "login_ext";
constexpr const char* kAppIdKey = "app_id";
constexpr const char* kCchIdKey = "cch_id";
// What the game is told about its publisher account, as numbers.
constexpr int64_t kLoginExtAppId = 102023;
constexpr int64_t kLoginExtCchId = 761;
constexpr const char* kLogoutReplyMethod = "onGoLogout";
constexpr const char* kBuyReplyMethod = "buyCB";
constexpr const char* kSubsReplyMethod = "subsCB";
constexpr const char* kPayResultKey = "payResult";
constexpr const char* kPayResultMsgKey = "payResultMsg";
constexpr const char* kExchangeReplyMethod = "exchangeCB";
// exchangeCode sends this value too, so 0 stands for success in every reply that carries
// "payResult".
constexpr int kPaid = 0;
constexpr int kNotPaid = -1;

// Role reports.
constexpr const char* kRoleBalance = "0";
constexpr const char* kRoleExtra = "extra";

// The order cache's key in both stores.
constexpr const char* kProductIdKey = "productId";

// The escapes replaceUnicode rewrites before and after reading.
constexpr const char* kLowerUEscape = "\\u";
constexpr const char* kUpperUEscape = "\\U";
// Four visible characters, not a carriage return and a line feed. They are left after reading only
// where the text had its backslashes doubled; a single \r\n has become the real control characters
// by then.
constexpr const char* kEscapedCRLF = "\\r\\n";

// A complete URL in the bundle's settings wins and is used as it stands. Otherwise the address is
// put together from the host setting, or kDefaultGameHost without one, and kGamePath; a null
// bundle leads straight to the default host.
std::string entryPageURL(const platform::Bundle* bundle) {
  if (bundle) {
    if (auto url = bundle->setting(kGameURLSetting)) return *url;
  }
  std::optional<std::string> host = bundle ? bundle->setting(kGameHostSetting) : std::nullopt;
  return "https://" + host.value_or(kDefaultGameHost) + kGamePath;
}

// Every occurrence of `from` replaced, left to right, by literal comparison.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop below would never end.
  if (from.empty()) return text;
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again: when a quote becomes a backslash and a quote, the new quote is passed over.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The integer value of a result's "status": its leading digits, 0 when missing.
int32_t statusOf(const talvor::TalvorResultInfo& result) {
  auto status = result.find(talvor::kTalvorResultStatus);
  // "1" gives 1; a text without leading digits gives 0 just as a missing entry does, so callers
  // that test for 1 treat both as a failure.
  return status == result.end() ? 0 : GameNumbers::int32Prefix(status->second);
}

// Keeps a missing entry (nullopt) apart from one that is present but empty.
std::optional<std::string> textOf(const talvor::TalvorResultInfo& result, const char* key) {
  auto found = result.find(key);
  if (found == result.end()) return std::nullopt;
  return found->second;
}

// A result as it may be logged: never with the access token.
std::string loggableResult(const talvor::TalvorResultInfo& result) {
  // Starting from an object makes an empty result show as an object and not as null.
  Json shown = Json::object();
  for (const auto& [key, value] : result) {
    if (key != talvor::kTalvorResultToken) shown[key] = value;
  }
  return platform::textForm(shown);
}

// A member of a game message written as text (a missing one as "(null)").
std::string memberText(const Json& message, const char* key) {
  return platform::textForm(platform::member(message, key));
}

// A role member passed on unchanged: a text as it stands, a number by its
// text form; any other kind, or none, is absent.
std::optional<std::string> roleText(const Json& message, const char* key) {
  const Json* value = platform::member(message, key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  // Null, arrays and objects fall through to nullopt, so the SDK is not given a written-out
  // structure as a role's name.
  if (value->is_number() || value->is_boolean()) return platform::textForm(*value);
  return std::nullopt;
}

// The item SDK id becomes part of a file name in the temporary folder; it
// must stay one plain name there.
bool isPlainFileId(const std::string& id) {
  // A '/' would lead into another folder, and a NUL would end the name early in the system's file
  // calls. Any ".." is refused wherever it stands, so "a..b" fails too.
  return !id.empty() && id.find('/') == std::string::npos && id.find('\0') == std::string::npos &&
         id.find("..") == std::string::npos;
}

// cacheOrder writes through this path and showCachedProductId reads through it, so both find the
// same store under the current data directory.
std::filesystem::path orderCacheStore(const char* name) {
  const auto& data = platform::Environment::current().dataDirectory();
  return platform::AppFolders::documentsDirectory(data) / kOrderCacheFolder / name;
}

// The id goes into the name as it is, so it must have passed isPlainFileId. Writing and reading
// share this function; with a changed format, files written earlier are no longer found.
std::filesystem::path orderCacheFile(const std::string& id) {
  const auto& data = platform::Environment::current().dataDirectory();
  return platform::AppFolders::temporaryDirectory(data) /
         platform::format(kOrderCacheFileFormat, {id});
}

// Logs the unarchived "productId" of one store with `found`, or writes
// `missing` on standard output.
void showCachedProductId(const char* storeName, platform::KeyValueStore::Kind kind,
                         const char* found, const char* missing) {
  // Stays empty when the store cannot be opened or has no data under the key; both cases end in
  // `missing`.
  std::optional<Json> value;
  if (auto store = platform::KeyValueStore::open(orderCacheStore(storeName), kind)) {
    if (auto bytes = store->dataForKey(kProductIdKey))
      value = platform::Archiver::unarchiveObjectWithData(*bytes);
  }
  if (value) {
    platform::log(platform::format(found, {platform::textForm(*value)}));
  } else {
    // fputs adds no line end, which is why the two texts carry their own.
    std::fputs(missing, stdout);
    // Standard output may be buffered when it is not a terminal; the flush makes the line appear
    // at once.
    std::fflush(stdout);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

std::shared_ptr<QZASDKVRNOProxy> QZASDKVRNOProxy::initWithView(
    std::shared_ptr<platform::UIViewController> viewController, std::weak_ptr<AppDelegate> delegate,
    std::shared_ptr<platform::UIApplication> /*application*/,
    const std::optional<platform::Json>& /*options*/) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // A shared_ptr must own the proxy before the SDK gets its block, because sdkInitCallback calls
  // shared_from_this, which throws on an object that no shared_ptr owns.
  std::shared_ptr<QZASDKVRNOProxy> proxy(new QZASDKVRNOProxy());
  proxy->_viewController = std::move(viewController);
  // Held weakly, so the proxy does not keep the delegate alive; callJS locks it anew for each
  // reply.
  proxy->_delegate = std::move(delegate);
  platform::log(kInitLog);
  auto bundle = platform::Environment::current().find<platform::Bundle>();
  proxy->setGameUrl(entryPageURL(bundle.get()));
  // The block holds the proxy by shared_ptr, so the proxy lives at least as long as the SDK keeps
  // the block, even if the caller lets go of it.
  talvor::TalvorManager::manager()->sdkInitWithBlock(
      [proxy](const talvor::TalvorResultInfo& result) { proxy->sdkInitCallback(result); });
  // Without a bundle the game name keeps its initial value.
  if (bundle) proxy->_gameName = bundle->infoString(kDisplayNameKey);
  proxy->_isLogining = false;
  return proxy;
}

void QZASDKVRNOProxy::sdkInitCallback(const talvor::TalvorResultInfo& result) {
  // The proxy is registered as a listener only after a successful initialisation; any other status
  // ends here without a reply to the game.
  if (statusOf(result) != 1) return;
  // The proxy answers none of the listener's operations, so the facade
  // never calls it through this.
  talvor::TalvorManager::manager()->addManagerDelegateWithListener(shared_from_this());
}

// ---------------------------------------------------------------------------
// Account messages

void QZASDKVRNOProxy::goLogin(const platform::Json& /*message*/) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // One login at a time; the flag stays set until the login block runs.
  if (_isLogining.exchange(true)) return;
  platform::log(kLoginStartLog);
  auto self = shared_from_this();
  // The logout block is handed over here together with the login block, which is why goLogout
  // passes none of its own.
  talvor::TalvorManager::manager()->sdkLoginWithBlock(
      [self](const talvor::TalvorResultInfo& result) { self->loginCallback(result); },
      [self](const talvor::TalvorResultInfo& result) { self->logoutCallback(result); });
}

void QZASDKVRNOProxy::loginCallback(const talvor::TalvorResultInfo& result) {
  platform::log(platform::format(kLoginResultLog, {loggableResult(result)}));
  // The reply names "loginCB" whatever the status. The token and the account numbers are added
  // only on success, so the game can tell a failed login by their absence.
  Json reply = {{kMethodKey, kLoginReplyMethod}};
  if (statusOf(result) == 1) {
    // A successful result without a token still gives the member, as an empty text.
    reply[kVerifyTokenKey] = textOf(result, talvor::kTalvorResultToken).value_or("");
    // The nested pairs build a JSON object, here {"app_id": 102023, "cch_id": 761}, with numbers
    // and not texts as values.
    reply[kLoginExtKey] = {{kAppIdKey, kLoginExtAppId}, {kCchIdKey, kLoginExtCchId}};
  }
  // The flag is cleared right after the reply has reached the game, on the
  // main thread where "goLogin" reads it: cleared later on the channel's
  // thread, a "goLogin" the game sends in answer to "loginCB" could find it
  // still set and be dropped for good.
  auto finish = [self = shared_from_this(), reply = std::move(reply)] {
    // `finish` runs on the main thread, so callJS delivers the reply directly and does not queue
    // it. That is what makes the flag change after the delivery and not before it.
    self->callJS(reply);
    self->setIsLogining(false);
  };
  platform::MainQueue& queue = platform::Environment::current().mainQueue();
  if (queue.isMainThread()) {
    finish();
  } else {
    // The closure owns a shared_ptr to the proxy, so the proxy is still there when the queue gets
    // to it.
    queue.post(std::move(finish));
  }
}

void QZASDKVRNOProxy::logoutCallback(const talvor::TalvorResultInfo& result) {
  platform::log(platform::format(kLogoutResultLog, {loggableResult(result)}));
  // Any other status is only logged; the game hears nothing of it.
  if (statusOf(result) == 1) callJS({{kMethodKey, kLogoutReplyMethod}});
}

void QZASDKVRNOProxy::goLogout(const platform::Json& /*message*/) {
  PLATFORM_ASSERT_MAIN_THREAD();
  talvor::TalvorManager::manager()->sdkLogout();
}

void QZASDKVRNOProxy::goSwitchUser(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::restart(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::copyToClipBoard(const platform::Json& message) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto board = platform::UIPasteboard::generalPasteboard();
  // Without a pasteboard nothing is copied, and the alert below then shows the failure text.
  if (board) board->setString(platform::stringMember(message, kStrKey));
  // The alert gets the proxy as a weak delegate, so an open alert does not keep the proxy alive.
  auto alert = std::make_shared<platform::UIAlertView>(
      std::nullopt, board ? kCopiedMessage : kCopyFailedMessage,
      std::weak_ptr<platform::UIAlertViewDelegate>(weak_from_this()), std::nullopt,
      std::vector<std::string>{kAlertButton});
  alert->show();
}

void QZASDKVRNOProxy::getChannelName(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::onFinallyExitGame(const platform::Json& /*message*/) {}

// ---------------------------------------------------------------------------
// Purchases

void QZASDKVRNOProxy::goPurchase(const platform::Json& message) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The member's text form comes first, so a price sent as a JSON number and one sent as a text
  // take the same path. A missing price becomes "(null)", which does not begin with a number and
  // reads as 0.
  const double amount = GameNumbers::doublePrefix(memberText(message, kItemPriceKey));
  // nullopt when the text cannot be read as one quoted string. The order is not stopped by that;
  // the SDK gets the absent value.
  const std::optional<std::string> subject = replaceUnicode(memberText(message, kItemNameKey));
  // A missing order id goes on as the text "(null)", not as an absent value; the same holds for
  // the player id below.
  const std::string orderNumber = memberText(message, kOrderIdKey);
  const std::optional<std::string> roleName = replaceUnicode(memberText(message, kNameKey));
  // "12abc" gives 12, and a value past 32 bits is clamped, not wrapped.
  const int32_t roleLevel = GameNumbers::int32Prefix(memberText(message, kLevelKey));
  const std::string roleID = memberText(message, kPlayerIdKey);
  const int32_t serverID = GameNumbers::int32Prefix(memberText(message, kServerIdKey));
  const std::optional<std::string> serverName = replaceUnicode(memberText(message, kServerNameKey));
  // A malformed percent escape, or bytes that are not UTF-8, leave this empty, and the order is
  // still created.
  const std::optional<std::string> ext =
      decodeFromPercentEscapeString(memberText(message, kReservedKey));

  // Logged after decoding, so the raw message stands next to the values that are really passed to
  // the SDK.
  platform::log(platform::format(kPurchaseLog, {platform::textForm(message)}));
  platform::log(platform::format(kPurchaseServerNameLog, {platform::textForm(serverName)}));
  platform::log(platform::format(kPurchaseNameLog, {roleID, platform::textForm(roleName)}));
  platform::log(platform::format(kPurchaseItemNameLog, {platform::textForm(subject)}));
  platform::log(platform::format(kPurchaseReservedLog, {platform::textForm(ext)}));

  auto self = shared_from_this();
  talvor::TalvorManager::manager()->createOrder(
      amount, subject, orderNumber, roleName, roleLevel, roleID, serverID, serverName, ext,
      [self](const talvor::TalvorResultInfo& result) { self->purchaseCallback(result); });
}

void QZASDKVRNOProxy::purchaseCallback(const talvor::TalvorResultInfo& result) {
  if (statusOf(result) == 1) {
    payResult(true, std::string(), std::string());
  } else {
    // The error text is nullopt when the result has none; it ends up in the log and not in the
    // game's reply.
    payResult(false, std::string(), textOf(result, talvor::kTalvorResultError));
  }
}

void QZASDKVRNOProxy::payResult(bool success, const std::optional<std::string>& /*certificate*/,
                                const std::optional<std::string>& error) {
  sendPayResult(kBuyReplyMethod, success, error);
}

// Differs from payResult only in the reply's method name, "subsCB" in place of "buyCB".
void QZASDKVRNOProxy::payResult_subs(bool success,
                                     const std::optional<std::string>& /*certificate*/,
                                     const std::optional<std::string>& error) {
  sendPayResult(kSubsReplyMethod, success, error);
}

void QZASDKVRNOProxy::sendPayResult(const char* method, bool success,
                                    const std::optional<std::string>& error) {
  if (!success) platform::log(platform::format(kPayErrorLog, {platform::textForm(error)}));
  // "payResultMsg" is sent empty on failure as well; the game learns the outcome only from
  // "payResult", 0 for paid and -1 for not paid.
  callJS(
      {{kMethodKey, method}, {kPayResultKey, success ? kPaid : kNotPaid}, {kPayResultMsgKey, ""}});
}

void QZASDKVRNOProxy::onGoPaySubs(const platform::Json& message) {
  (void)platform::stringMember(message, kActionKey);  // read, and nothing done with it
}

// Answers at once with "payResult" 0; the message is not read and the SDK is not asked.
void QZASDKVRNOProxy::exchangeCode(const platform::Json& /*message*/) {
  callJS({{kMethodKey, kExchangeReplyMethod}, {kPayResultKey, kPaid}});
}

void QZASDKVRNOProxy::showTool_waited(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::scoreInApp(const platform::Json& message) {
  (void)platform::member(message, kUrlKey);
}

// ---------------------------------------------------------------------------
// Role reports and commands

void QZASDKVRNOProxy::invokeLog(const platform::Json& message) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const Json* type = platform::member(message, kTypeKey);
  // roleText and not memberText: a missing member stays absent here, where goPurchase would pass
  // on the text "(null)".
  const std::optional<std::string> roleID = roleText(message, kRoleIdKey);
  const std::optional<std::string> roleName = roleText(message, kPlayerNameKey);
  // A number 12.9 and a text "12abc" both give 12; a missing level gives 0.
  const int32_t roleLevel = GameNumbers::int32Of(platform::member(message, kLevelKey));
  const int32_t serverID = GameNumbers::int32Of(platform::member(message, kServerIdKey));
  const std::optional<std::string> serverName = roleText(message, kServerNameKey);
  const int32_t vipLevel = GameNumbers::int32Of(platform::member(message, kVipLevelKey));
  const std::optional<std::string> partyName = roleText(message, kPartyNameKey);
  // Logged before the check below, so a message whose type is missing or not a text still leaves a
  // trace.
  platform::log(platform::format(kInvokeLog, {platform::textForm(type)}));
  if (!type || !type->is_string()) return;

  // Compared in this order, by exact text; 0 reports nothing.
  static const struct {
    const char* type;
    talvor::TalvorRoleAction action;
  } kTypes[] = {
      {"SelectServer", 0},
      {"CreateRole", talvor::kTalvorRoleActionCreate},
      {"EnterMain", talvor::kTalvorRoleActionEnterServer},
      {"ExitGame", 0},
      {"PlayerLevelUp", talvor::kTalvorRoleActionLevelUp},
      {"JoinGuild", 0},
      {"FinishGuide", 0},
      {"FinishDaily", 0},
      {"CdnReport", 0},
  };
  // Borrows the string inside `message` without a copy. get_ref needs a text value, which the
  // check above has made sure of.
  const std::string& text = type->get_ref<const std::string&>();
  for (const auto& row : kTypes) {
    if (text != row.type) continue;
    // "ExitGame", for example, finds its row, skips this block and returns. A type that is not in
    // the table runs off the end of the loop with the same effect.
    if (row.action != 0) {
      // The balance and the extra text are the same fixed values in every report; the game's
      // message does not supply them.
      talvor::TalvorManager::manager()->updataRoleInfoAction(
          row.action, roleID, roleName, roleLevel, serverID, serverName, std::string(kRoleBalance),
          vipLevel, partyName, std::string(kRoleExtra));
      if (row.action == talvor::kTalvorRoleActionEnterServer) checkPurchase();
    }
    return;
  }
}

void QZASDKVRNOProxy::executeCommand(const platform::Json& message) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const Json* params = platform::member(message, kParamsKey);
  std::optional<std::string> command;
  // Members are looked up only in a JSON object; with any other kind of "params" the command stays
  // empty, is logged as such and ends below.
  if (params && params->is_object()) command = platform::stringMember(*params, kTypeKey);
  platform::log(platform::format(kMethodLog, {platform::textForm(command)}));
  if (!command) return;

  // Lets the command table stay plain data: several commands could share one effect, and the calls
  // themselves stay in the switch.
  enum class Effect {
    kNothing,
    kCustomerService,
    kSocialShare,
    kAddPush,
    kRmPush,
    kGmShop,
    kResourceStore,
    kSuperDiscount
  };
  // Compared in this order, by exact text.
  static const struct {
    const char* command;
    Effect effect;
  } kCommands[] = {
      {"getUDID", Effect::kNothing},
      {"goGM", Effect::kCustomerService},
      {"fbzan", Effect::kSocialShare},
      {"addPush", Effect::kAddPush},
      {"rmPush", Effect::kRmPush},
      {"762_open_gm_store", Effect::kGmShop},
      {"762_open_resource_store", Effect::kResourceStore},
      {"762_open_super_discount", Effect::kSuperDiscount},
  };
  for (const auto& row : kCommands) {
    // A std::string on the left makes this a comparison of characters, not of pointers.
    if (*command != row.command) continue;
    switch (row.effect) {
      case Effect::kNothing:
        break;
      case Effect::kCustomerService:
        contactCustomerService();
        break;
      case Effect::kSocialShare:
        popUpSocialShareInterface();
        break;
      case Effect::kAddPush:
        // `params` cannot be null here, because `command` is set only when it points to an object.
        addPush(*params);
        break;
      case Effect::kRmPush:
        rmPush(*params);
        break;
      case Effect::kGmShop:
        talvor::TalvorManager::manager()->openGmShop();
        break;
      case Effect::kResourceStore:
        talvor::TalvorManager::manager()->openResourceStore();
        break;
      case Effect::kSuperDiscount:
        talvor::TalvorManager::manager()->openSuperDiscount();
        break;
    }
    return;
  }
}

void QZASDKVRNOProxy::runRuntime_order(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::exitGameDialog_seats(const platform::Json& /*message*/) {}

void QZASDKVRNOProxy::checkPurchase() {}

void QZASDKVRNOProxy::addPush(const platform::Json& /*params*/) {}

void QZASDKVRNOProxy::rmPush(const platform::Json& /*params*/) {}

void QZASDKVRNOProxy::popUpSocialShareInterface() {}

void QZASDKVRNOProxy::contactCustomerService() {}

void QZASDKVRNOProxy::gameAssistantmoduleInterface() {}

// ---------------------------------------------------------------------------
// The order cache

void QZASDKVRNOProxy::cacheOrder(const platform::Json& message) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const Json* itemSDKId = platform::member(message, kItemSDKIdKey);
  // A missing id has the text form "(null)", which passes the check below, so all orders without
  // an id share one file name.
  const std::string id = platform::textForm(itemSDKId);
  if (!isPlainFileId(id)) {
    platform::log(platform::format(kCacheBadIdLog, {id}));
    return;
  }
  // The whole message goes into the file named after its id, with mode 0600: readable and writable
  // by the owner alone. A failed write is ignored, and the stores below are still tried.
  if (auto archive = platform::Archiver::archivedDataWithRootObject(message))
    (void)platform::AtomicFile::write(orderCacheFile(id), *archive, 0600);
  // A missing id is archived as JSON null, so there is a value to store in either case.
  const auto idArchive =
      platform::Archiver::archivedDataWithRootObject(itemSDKId ? *itemSDKId : Json(nullptr));
  if (!idArchive) return;
  // The file kind keeps a value only with a file name, and none is given:
  // it stores nothing, as it always did.
  for (const auto& [name, kind] :
       {std::pair{kOrderCacheFileStore, platform::KeyValueStore::Kind::kFile},
        std::pair{kOrderCacheSQLiteStore, platform::KeyValueStore::Kind::kSQLite}}) {
    // "productId" is one key for all orders, so a later order's id takes the place of the one
    // before, while the files stay separate by id. A store that cannot be opened is skipped
    // without affecting the other.
    if (auto store = platform::KeyValueStore::open(orderCacheStore(name), kind))
      (void)store->setData(kProductIdKey, *idArchive);
  }
}

std::optional<platform::Json> QZASDKVRNOProxy::loadOrderCache(
    const std::optional<std::string>& itemSDKId) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const std::string id = platform::textForm(itemSDKId);
  // The same check as in cacheOrder, so an id refused when writing is refused when reading too.
  if (!isPlainFileId(id)) {
    platform::log(platform::format(kCacheBadIdLog, {id}));
    return std::nullopt;
  }
  // These two calls only report what the stores hold. The returned order comes from the file
  // alone, whether or not the stores have a value.
  showCachedProductId(kOrderCacheFileStore, platform::KeyValueStore::Kind::kFile, kCacheValueLog,
                      kCacheMissingOutput);
  showCachedProductId(kOrderCacheSQLiteStore, platform::KeyValueStore::Kind::kSQLite,
                      kCacheValue2Log, kCacheMissing2Output);
  const auto bytes = platform::AtomicFile::read(orderCacheFile(id));
  if (!bytes) return std::nullopt;
  return platform::Archiver::unarchiveObjectWithData(*bytes);
}

// ---------------------------------------------------------------------------
// Text decoders

std::optional<std::string> QZASDKVRNOProxy::replaceUnicode(const std::string& text) const {
  std::string quoted = replaceAll(text, kLowerUEscape, kUpperUEscape);
  // A bare quote would end the string early and make the reader give nullopt. This must come
  // before the outer quotes are added, or they would be escaped as well.
  quoted = replaceAll(std::move(quoted), "\"", "\\\"");
  quoted = "\"" + quoted + "\"";
  std::optional<std::string> read = OpenStepString::readQuoted(quoted);
  // Fails, for instance, on a text that ends in a single backslash: it escapes the added closing
  // quote, and the string is never closed.
  if (!read) return std::nullopt;
  return replaceAll(std::move(*read), kEscapedCRLF, "\n");
}

std::optional<std::string> QZASDKVRNOProxy::decodeFromPercentEscapeString(
    const std::string& text) const {
  // Done before the percent escapes are decoded, so that an encoded plus survives: "a+b%2Bc" gives
  // "a b+c".
  const std::string spaced = replaceAll(text, "+", " ");
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Collects bytes, not characters, because one character may span several escapes: "%E4%B8%AD" is
  // three bytes and one character.
  std::string bytes;
  bytes.reserve(spaced.size());
  for (size_t i = 0; i < spaced.size(); ++i) {
    if (spaced[i] != '%') {
      bytes.push_back(spaced[i]);
      continue;
    }
    // The count includes the '%' itself, so 3 is the least that leaves two digits to read; the
    // reads below stay inside the text.
    if (spaced.size() - i < 3) return std::nullopt;  // "%" or "%A" at the end
    const int high = hex(spaced[i + 1]);
    const int low = hex(spaced[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A.
    bytes.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own step skips the '%'.
    i += 2;
  }
  // Checked only once all bytes are there, since the single bytes of a longer character are not
  // valid by themselves.
  if (!platform::isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

// ---------------------------------------------------------------------------
// Reply path

void QZASDKVRNOProxy::callJS(const platform::Json& reply) {
  auto text = platform::writePrettyJson(reply);
  // A reply that cannot be written as JSON is dropped, and the game gets nothing.
  if (!text) return;
  // The runtime expects its operations on the main thread; a reply made on
  // a channel SDK thread is moved there.
  platform::MainQueue& queue = platform::Environment::current().mainQueue();
  if (queue.isMainThread()) {
    // Without a living delegate the reply is dropped.
    if (auto delegate = _delegate.lock()) delegate->betterReality(*text);
    return;
  }
  // Captures the weak delegate and the finished text but not the proxy, so the closure works even
  // if the proxy is gone by then. The delegate is locked only when the closure runs, as it may
  // have gone in the meantime.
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
  // Without a channel instance the URL counts as not handled.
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
  // The copy is made under the lock, so the caller's string is not affected by a later setGameUrl
  // on another thread.
  std::lock_guard<std::mutex> lock(mutex_);
  return _gameUrl;
}

void QZASDKVRNOProxy::setGameUrl(std::string gameUrl) {
  std::lock_guard<std::mutex> lock(mutex_);
  _gameUrl = std::move(gameUrl);
}

std::optional<platform::Json> QZASDKVRNOProxy::agentConfig() const {
  // The same mutex guards the URL and the configuration. The whole JSON value is copied while it
  // is held, so a caller's changes reach the proxy only through setAgentConfig.
  std::lock_guard<std::mutex> lock(mutex_);
  return _agentConfig;
}

void QZASDKVRNOProxy::setAgentConfig(std::optional<platform::Json> agentConfig) {
  std::lock_guard<std::mutex> lock(mutex_);
  _agentConfig = std::move(agentConfig);
}

}  // namespace shell
