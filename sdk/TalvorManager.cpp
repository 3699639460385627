/*
 * Joins the game, the channel SDK and the server interface. A request from the game stores its
 * result block and starts work; the answer later arrives in a callback method, which calls the
 * stored block. There is one slot per kind of block, so a newer request replaces the older block.
 * Login goes to the channel first and is then verified by the server, while an order is created at
 * the server first and then handed to the channel. Orders are refused until server registration
 * has succeeded. Stored blocks are copied under the mutex and called outside it.
 */
#include "sdk/TalvorManager.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "platform/core/Environment.h"
#include "platform/core/Log.h"
#include "platform/core/TextForm.h"
#include "platform/device/Bundle.h"
#include "platform/device/CellularData.h"
#include "platform/storage/PropertyList.h"
#include "sdk/SDKSettings.h"
#include "sdk/StaticParamete.h"
#include "sdk/VXInterface.h"
#include "sdk/VXTools.h"

namespace talvor {

namespace {

using platform::Json;

// The SDK configuration file in the main bundle and the keys read from it.
constexpr const char* kParameterResourceName = "TalvorSDKParameter";
constexpr const char* kParameterResourceType = "plist";
constexpr const char* kParameterAppID = "appID";
constexpr const char* kParameterCchID = "cchID";
constexpr const char* kParameterMdID = "mdID";
constexpr const char* kParameterSdkVersion = "sdkVersion";

// What a failed init waits before it installs a cellular-data watcher.
constexpr std::chrono::nanoseconds kInitRetryDelay{1'000'000'000};

// Channel login data, from the channel's login callback to the verification.
constexpr const char* kLoginToken = "token";
constexpr const char* kLoginSuperUserId = "super_user_id";

// The order answer's channel data and the order JSON text built from it.
constexpr const char* kOrderChannelData = "cch_data";
// Each name serves twice: as the key read from the channel data and as the key written to the
// order text.
constexpr const char* kOrderMembers[] = {"good_id", "good_name", "game_order_sn", "money",
                                         "remark"};
// The channel's payment-failure report.
constexpr const char* kPayFailCpOrder = "cpOrder";

// Role-update JSON text.
constexpr const char* kRoleId = "role_id";
constexpr const char* kRoleName = "role_name";
constexpr const char* kRoleLevel = "role_level";
constexpr const char* kRoleServiceId = "service_id";
constexpr const char* kRoleServiceName = "service_name";
constexpr const char* kRolePowerValue = "power_value";
constexpr const char* kRoleType = "role_type";
constexpr const char* kRoleDescribe = "describe";
constexpr const char* kRoleMoney = "money";
constexpr const char* kRoleExperience = "experience";
constexpr const char* kRolePowerValueAlways = "1";
constexpr const char* kRoleTypeCreate = "createrole";
constexpr const char* kRoleTypeLevelUp = "levelup";
constexpr const char* kRoleTypeEnterServer = "enterserver";
constexpr const char* kRoleTypeOther = "";

// The text that canEnterListenCallBack reads as "may enter".
constexpr const char* kCanEnterYes = "1";

TalvorResultInfo success() {
  return {{kTalvorResultStatus, kTalvorStatusSuccess}};
}

TalvorResultInfo failure(std::string error) {
  return {{kTalvorResultStatus, kTalvorStatusFailure}, {kTalvorResultError, std::move(error)}};
}

// Calls a copy of a stored block, when one is stored.
template <class Block, class... Args>
void callBlock(const Block& block, Args&&... args) {
  // Calling an empty std::function throws, so this test lets callers pass a getter's result
  // unchecked. The copy also keeps a running block alive when it stores a replacement for itself.
  if (block) block(std::forward<Args>(args)...);
}

// The channel SDK of the environment; calls to a missing one go nowhere.
template <class Call>
void withChannel(Call call) {
  // The call runs before this function returns, which is why callers may capture their locals by
  // reference.
  if (auto channel = platform::NQLCoreEntity::sharedInstance()) call(*channel);
}

// A configuration value, taken without a type test: a text as it stands,
// any other property-list value by its text form.
std::optional<std::string> configurationValue(const std::optional<Json>& file, const char* key) {
  // A missing file content and a missing key both give nullopt, so the parameter set can tell "not
  // configured" from an empty text.
  if (!file) return std::nullopt;
  const Json* value = platform::member(*file, key);
  if (!value) return std::nullopt;
  return platform::textForm(*value);
}

}  // namespace

// Shared ownership is required, not a convenience: the asynchronous answers reach this object
// through weak_from_this(), which stays empty for an object no shared_ptr owns, and they would all
// be dropped.
std::shared_ptr<TalvorManager> TalvorManager::manager() {
  return platform::Environment::current().singleton<TalvorManager>(
      [] { return std::shared_ptr<TalvorManager>(new TalvorManager()); });
}

// Stores both arguments before telling the channel, because channelInit() passes the same two on
// again after server registration. The channel's own result is discarded, so the return value is
// true even when the channel refuses or is absent.
bool TalvorManager::applicationDidFinishLaunchingWithOptions(
    std::shared_ptr<platform::UIApplication> application,
    const std::optional<platform::Json>& launchOptions) {
  setApplication(application);
  setLaunchOptions(launchOptions);
  withChannel([&](platform::NQLCoreEntity& channel) {
    (void)channel.applicationDidFinishLaunchingWithOptions(application, launchOptions);
  });
  return true;
}

// The order of steps matters. The block is stored before loadInit(), whose answer ends in it; the
// parameters are filled before the server interface is used, since requests carry them; and the
// channel has its listener before channelInit() can start it. A null block stops everything, so no
// request is made and an earlier init block stays stored.
void TalvorManager::sdkInitWithBlock(TalvorInitBlock block) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!block) {
    log(kTalvorInitBlockNullMessage);
    return;
  }
  setInitBlock(std::move(block));
  configBasicParameter();
  VXInterface::manager()->updataInfoData();
  channelRegister();
  loadInit();
}

// Both blocks or neither: if one is missing, nothing is stored and an earlier pair stays in force.
// They are stored before channelLogin() so that they are in place when the channel answers. A good
// answer passes through zwnq_LightGetChannelLoginCallBack() and checkChannelLogin() before the
// login block hears of it.
void TalvorManager::sdkLoginWithBlock(TalvorLoginBlock loginBlock, TalvorLogoutBlock logoutBlock) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!loginBlock || !logoutBlock) {
    log(kTalvorLoginBlockNullMessage);
    return;
  }
  setLoginBlock(std::move(loginBlock));
  setLogoutBlock(std::move(logoutBlock));
  channelLogin();
}

// Only starts the logout at the channel. Stored login data is deleted, and the logout block
// called, in logOutCallBack().
void TalvorManager::sdkLogout() {
  channelLogout();
}

void TalvorManager::updataRoleInfoAction(
    TalvorRoleAction action, const std::optional<std::string>& roleID,
    const std::optional<std::string>& roleName, int32_t roleLevel, int32_t serverID,
    const std::optional<std::string>& serverName, const std::optional<std::string>& balance,
    int32_t vipLevel, const std::optional<std::string>& partyName,
    const std::optional<std::string>& extra) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The server interface gets every action and every field, the action as its integer value. The
  // channel call below is narrower: it skips plain updates and leaves out two fields.
  VXInterface::manager()->updataRoleAction(static_cast<int32_t>(action), roleID, roleName,
                                           roleLevel, serverID, serverName, balance, vipLevel,
                                           partyName, extra);
  channelUploadRoleInfoInfo(action, roleID, roleName, roleLevel, serverID, serverName, balance,
                            vipLevel, partyName, extra);
}

// First half of an order: the server interface creates it, then channelCreateOrder() hands the
// answer to the channel. The order block is called later, from the channel's pay callbacks, or
// from channelCreateOrderError() when the server refuses.
void TalvorManager::createOrder(double money, const std::optional<std::string>& subject,
                                const std::optional<std::string>& orderNumber,
                                const std::optional<std::string>& roleName, int32_t roleLevel,
                                const std::optional<std::string>& roleID, int32_t serverID,
                                const std::optional<std::string>& serverName,
                                const std::optional<std::string>& ext, TalvorOrderBlock block) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!block) {
    log(kTalvorOrderBlockNullMessage);
    return;
  }
  // Stored before the init test because the refusal below also goes through the stored block. That
  // refusal is immediate, on the calling thread, and nothing is sent.
  setOrderBlock(std::move(block));
  if (!initSuccess()) {
    // The same text the server API gives an order without a stored order URL.
    callBlock(orderBlock(), failure(kVXNotInitialisedError));
    return;
  }
  // The request must not keep the manager alive. If its environment is gone when the answer
  // arrives, the answer is dropped.
  std::weak_ptr<TalvorManager> weak = weak_from_this();
  VXInterface::manager()->channelCreateOrder(
      money, subject, orderNumber, roleName, roleLevel, roleID, serverID, serverName, ext,
      [weak](const std::optional<Json>& data, const std::optional<std::string>& error) {
        auto self = weak.lock();
        if (!self) return;
        // An error wins even if data came with it. With neither, an empty object goes on, and the
        // channel then gets an order whose five members all hold the text form of a missing value.
        if (error) {
          self->channelCreateOrderError(error);
        } else {
          self->channelCreateOrder(data ? *data : Json::object());
        }
      });
}

void TalvorManager::logErrorMessage(TalvorErrorMessageBlock block) {
  // An empty block is ignored rather than stored, so this call can replace the message block but
  // not remove it.
  if (block) setErrorMessageBlock(std::move(block));
}

void TalvorManager::configBasicParameter() {
  // The parameter set is made here, on the first call of the process.
  std::shared_ptr<StaticParamete> parameters = StaticParamete::manager();
  std::shared_ptr<platform::Bundle> bundle =
      platform::Environment::current().find<platform::Bundle>();
  std::optional<std::filesystem::path> file;
  if (bundle) file = bundle->pathForResource(kParameterResourceName, kParameterResourceType);
  // A missing bundle and a missing file end alike: one message, and every parameter, the app key
  // included, keeps its present value. sdkInitWithBlock() is not told and carries on with
  // registration.
  if (!file) {
    log(kTalvorParameterFileMissingMessage);
    return;
  }
  // If the file yields no dictionary, the four values read from it are overwritten with nullopt.
  // The app key does not depend on the file's content, as it comes from SDKSettings.
  const std::optional<Json> dictionary = platform::readPropertyListDictionary(*file);
  parameters->setAppID(configurationValue(dictionary, kParameterAppID));
  parameters->setAppKey(SDKSettings::appKey());
  parameters->setCchID(configurationValue(dictionary, kParameterCchID));
  parameters->setMdID(configurationValue(dictionary, kParameterMdID));
  parameters->setSdkVersion(configurationValue(dictionary, kParameterSdkVersion));
}

// Registers with the server and decides how init goes on. Success leads through channelInit() to
// the init block. Failure is not reported to the game: it leads to checkNetWorking(), which calls
// this method again once cellular data is unrestricted.
void TalvorManager::loadInit() {
  std::weak_ptr<TalvorManager> weak = weak_from_this();
  VXInterface::manager()->SDKRegister([weak](bool ok, const std::optional<std::string>&) {
    auto self = weak.lock();
    if (!self) return;
    if (ok) {
      // Set before channelInit(), which calls the init block: a game that creates an order from
      // inside that block must already pass the test in createOrder().
      self->setIsInitSuccess(true);
      self->channelInit();
      return;
    }
    // Waits 1,000,000,000 ns, which is one second, on the main queue. The weak pointer is locked
    // anew afterwards because the manager may have gone during the wait.
    platform::mainQueue().postAfter(kInitRetryDelay, [weak] {
      if (auto retry = weak.lock()) retry->checkNetWorking();
    });
  });
}

void TalvorManager::checkNetWorking() {
  std::shared_ptr<platform::CellularData> cellular = platform::CellularData::sharedInstance();
  // Without the cellular-data service there is nothing to watch, so the retry ends here.
  if (!cellular) return;
  // Held strongly: nobody else keeps the watcher's owner alive for it.
  std::shared_ptr<TalvorManager> self = shared_from_this();
  cellular->watch([self](int state) {
    switch (state) {
      case platform::CellularData::kRestrictedStateUnknown:
        platform::log(kTalvorCellularUnknownLog);
        break;
      case platform::CellularData::kRestricted:
        platform::log(kTalvorCellularRestrictedLog);
        break;
      // Only this state registers again. The two states above are merely logged, and the watcher
      // waits for a further change.
      case platform::CellularData::kNotRestricted:
        self->loadInit();
        break;
      default:
        break;
    }
  });
}

// Second half of a login: the server verifies the channel's data. The login block is looked up
// when the answer arrives, not when the question is asked, so a block stored in between gets the
// result.
void TalvorManager::checkChannelLogin(const platform::Json& loginData) {
  std::weak_ptr<TalvorManager> weak = weak_from_this();
  VXInterface::manager()->checkChannelLogin(
      loginData,
      [weak](const std::optional<std::string>& token, const std::optional<std::string>& error) {
        auto self = weak.lock();
        if (!self) return;
        // The token alone decides. If it is present, login succeeds whatever the error says; if
        // both are missing, the game gets a failure with the text form of a missing error.
        if (token) {
          callBlock(self->loginBlock(),
                    TalvorResultInfo{{kTalvorResultStatus, kTalvorStatusSuccess},
                                     {kTalvorResultToken, *token}});
        } else {
          callBlock(self->loginBlock(), failure(platform::textForm(error)));
        }
      });
}

// The text is made once, so the server report and the game's failure carry the same words. The
// game's block comes last, after the report has been handed over.
void TalvorManager::channelCreateOrderError(const std::optional<std::string>& error) {
  const std::string message = platform::textForm(error);
  VXInterface::manager()->updataError(kTalvorErrorActionPay, Json(message));
  callBlock(orderBlock(), failure(message));
}

// These messages go to the game's block, not to the platform log, and are dropped while none is
// stored. To hear the messages of init, the game has to call logErrorMessage() before
// sdkInitWithBlock().
void TalvorManager::log(const std::string& text) {
  callBlock(errorMessageBlock(), text);
}

// The channel gets a weak pointer, so being its listener does not keep the manager alive.
void TalvorManager::channelRegister() {
  std::weak_ptr<TalvorManager> self = weak_from_this();
  withChannel([&](platform::NQLCoreEntity& channel) { channel.zwnq_setStartLoginListener(self); });
}

// Repeats the launch call to the channel with the stored arguments, this time after server
// registration. Success is then reported at once, without looking at the channel's result and also
// when there is no channel.
void TalvorManager::channelInit() {
  withChannel([&](platform::NQLCoreEntity& channel) {
    (void)channel.applicationDidFinishLaunchingWithOptions(application(), launchOptions());
  });
  channelInitSuccess();
}

void TalvorManager::channelInitSuccess() {
  callBlock(initBlock(), success());
}

// Tells the server first, then the game, with one and the same text. The init success flag is left
// as it is.
void TalvorManager::channelInitFail(const std::optional<std::string>& text) {
  const std::string message = platform::textForm(text);
  VXInterface::manager()->updataError(kTalvorErrorActionInit, Json(message));
  callBlock(initBlock(), failure(message));
}

void TalvorManager::channelLogin() {
  withChannel([](platform::NQLCoreEntity& channel) { channel.zwnq_lightLoginStart(); });
}

// Passes on just the two members that verification needs. A member the channel left out becomes
// the text form of a missing value, so both keys are present in every case.
void TalvorManager::zwnq_LightGetChannelLoginCallBack(const platform::Json& info) {
  checkChannelLogin(
      Json{{kLoginToken, platform::textForm(platform::member(info, kLoginToken))},
           {kLoginSuperUserId, platform::textForm(platform::member(info, kLoginSuperUserId))}});
}

// A login refused by the channel ends here, without asking the server to verify anything.
void TalvorManager::channelLoginFail(const std::optional<std::string>& text) {
  const std::string message = platform::textForm(text);
  VXInterface::manager()->updataError(kTalvorErrorActionLogin, Json(message));
  callBlock(loginBlock(), failure(message));
}

void TalvorManager::channelLogout() {
  withChannel([](platform::NQLCoreEntity& channel) { channel.zwnq_logout(); });
}

// Token and user info are deleted before the block runs, so a game that logs in again from inside
// its logout block does not start with the old ones.
void TalvorManager::logOutCallBack(const std::optional<std::string>&) {
  VXTools::deleteLoginAccessToken();
  VXTools::deleteUserInfo();
  callBlock(logoutBlock(), success());
}

// Builds the channel's role text. Numbers are sent as text, so level 12 becomes "12"; the balance
// goes under "money" and the extra text under "describe". Missing texts are sent in their text
// form instead of being left out.
void TalvorManager::channelUploadRoleInfoInfo(
    TalvorRoleAction action, const std::optional<std::string>& roleID,
    const std::optional<std::string>& roleName, int32_t roleLevel, int32_t serverID,
    const std::optional<std::string>& serverName, const std::optional<std::string>& balance,
    int32_t, const std::optional<std::string>&, const std::optional<std::string>& extra) {
  // This start value remains for an action outside the switch, whose role is still sent, with an
  // empty type.
  const char* role_type = kRoleTypeOther;
  switch (action) {
    case kTalvorRoleActionCreate:
      role_type = kRoleTypeCreate;
      break;
    case kTalvorRoleActionLevelUp:
      role_type = kRoleTypeLevelUp;
      break;
    case kTalvorRoleActionEnterServer:
      role_type = kRoleTypeEnterServer;
      break;
    case kTalvorRoleActionUpdate:
      return;  // the channel hears nothing of a plain update
    default:
      break;
  }
  // VIP level and party name go to the collect server only.
  const Json role = {
      {kRoleId, platform::textForm(roleID)},
      {kRoleName, platform::textForm(roleName)},
      {kRoleLevel, std::to_string(roleLevel)},
      {kRoleServiceId, std::to_string(serverID)},
      {kRoleServiceName, platform::textForm(serverName)},
      {kRolePowerValue, kRolePowerValueAlways},
      {kRoleType, role_type},
      {kRoleDescribe, platform::textForm(extra)},
      {kRoleMoney, platform::textForm(balance)},
      {kRoleExperience, std::to_string(roleLevel)},
  };
  // A role update has no result block, so when the text can't be written the log line is the only
  // trace of it.
  platform::JsonWriteResult text = platform::writeJson(role);
  if (!text.text) {
    platform::log("TalvorManager: role update not sent: " + text.error);
    return;
  }
  withChannel([&](platform::NQLCoreEntity& channel) { channel.zwnq_superRoleUpdate(*text.text); });
}

void TalvorManager::getUpdateRoleCallBack(const platform::Json&) {}

// Second half of an order: takes the server's answer and gives the channel a JSON text with five
// fixed members. Channel data of {"good_id": "g1", "extra": "x"} yields "good_id" as "g1", drops
// "extra", and fills the other four members with the text form of a missing value. An answer
// without channel data fills all five that way.
void TalvorManager::channelCreateOrder(const platform::Json& data) {
  const Json* channel_data = platform::member(data, kOrderChannelData);
  Json order = Json::object();
  for (const char* name : kOrderMembers) {
    order[name] =
        platform::textForm(channel_data ? platform::member(*channel_data, name) : nullptr);
  }
  platform::JsonWriteResult text = platform::writeJson(order);
  if (!text.text) {
    // The order block then hears nothing; say why in the log at least.
    platform::log("TalvorManager: order not handed to the channel: " + text.error);
    return;
  }
  // Handing over is not yet a result. The order block stays stored and is called from
  // getPaySuccessCallBack() or getPayFailCallBack().
  withChannel([&](platform::NQLCoreEntity& channel) { channel.zwnq_superOrder(*text.text); });
}

// The channel's details are ignored: the game learns the status only, and nothing is reported to
// the server from here.
void TalvorManager::getPaySuccessCallBack(const platform::Json&) {
  callBlock(orderBlock(), success());
}

// The same member goes out in two shapes: the server gets the JSON value as it came, or nullopt
// when it is missing, while the game gets its text form set into the error format.
void TalvorManager::getPayFailCallBack(const platform::Json& info) {
  const Json* cp_order = platform::member(info, kPayFailCpOrder);
  VXInterface::manager()->updataError(kTalvorErrorActionPay,
                                      cp_order ? std::optional<Json>(*cp_order) : std::nullopt);
  callBlock(orderBlock(),
            failure(platform::format(kTalvorPayFailErrorFormat, {platform::textForm(cp_order)})));
}

// The result block is not checked for null, since callBlock() skips an empty one. One question at
// a time: a second one asked before the answer replaces the first block, which then hears nothing.
// Without a channel no answer comes.
void TalvorManager::checkIsCanEnterServiceWithServiceID(
    const std::optional<std::string>& serviceID, const std::optional<std::string>& serviceName,
    TalvorCanEnterServiceBlock result) {
  // Stored before asking: the channel answers on a thread of its own and may
  // do so before the question returns; the answer belongs to this block.
  setCanEnterServiceBlock(std::move(result));
  withChannel([&](platform::NQLCoreEntity& channel) {
    channel.zwnq_canEnterGameWithServiceID(serviceID, serviceName);
  });
}

// Just the exact text "1" gives true. "0", "true", the empty text and nullopt all give false, as
// an empty optional never equals a text.
void TalvorManager::canEnterListenCallBack(const std::optional<std::string>& result) {
  callBlock(canEnterServiceBlock(), result == kCanEnterYes);
}

// This opener and the two below pass straight to the channel. They store no block, and do nothing
// when there is no channel.
void TalvorManager::openGmShop() {
  withChannel([](platform::NQLCoreEntity& channel) { channel.zwnq_openGmShop(); });
}

void TalvorManager::openResourceStore() {
  withChannel([](platform::NQLCoreEntity& channel) { channel.zwnq_openResourceStore(); });
}

void TalvorManager::openSuperDiscount() {
  withChannel([](platform::NQLCoreEntity& channel) { channel.zwnq_openSuperDiscount(); });
}

// Replaces the earlier listener instead of adding to a list. It is held weakly, so the game has to
// keep the listener alive itself.
void TalvorManager::addManagerDelegateWithListener(
    const std::shared_ptr<TalvorManagerDelegate>& listener) {
  setManagerDelegate(listener);
}

void TalvorManager::rechargeCallBack(const std::optional<std::string>& text) {
  // The shared pointer keeps the listener alive across both calls, even if the game releases it
  // meanwhile. A listener that is gone, or that says it does not take this callback, is skipped.
  std::shared_ptr<TalvorManagerDelegate> listener = managerDelegate();
  if (listener && listener->respondsToZwRechargeCallBack()) listener->zwRechargeCallBack(text);
}

// Properties: plain reads and writes under the lock; blocks are copies.

std::shared_ptr<TalvorManagerDelegate> TalvorManager::managerDelegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null when no listener was set or when it has since been destroyed.
  return manager_delegate_.lock();
}

void TalvorManager::setManagerDelegate(std::weak_ptr<TalvorManagerDelegate> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  manager_delegate_ = std::move(listener);
}

std::shared_ptr<platform::UIApplication> TalvorManager::application() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return application_;
}

void TalvorManager::setApplication(std::shared_ptr<platform::UIApplication> application) {
  std::lock_guard<std::mutex> lock(mutex_);
  application_ = std::move(application);
}

std::optional<platform::Json> TalvorManager::launchOptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returned as a copy, so the caller can use it after the lock is released while another thread
  // stores new options.
  return launch_options_;
}

void TalvorManager::setLaunchOptions(std::optional<platform::Json> launchOptions) {
  std::lock_guard<std::mutex> lock(mutex_);
  launch_options_ = std::move(launchOptions);
}

// The getter copies under the lock and the caller runs the copy after it. Running a block under
// the lock would hang as soon as it used another property here, because std::mutex cannot be
// locked twice by one thread.
#define TALVOR_BLOCK_PROPERTY(Type, getter, setter, field) \
  Type TalvorManager::getter() const {                     \
    std::lock_guard<std::mutex> lock(mutex_);              \
    return field;                                          \
  }                                                        \
  void TalvorManager::setter(Type block) {                 \
    Type replaced;                                         \
    std::lock_guard<std::mutex> lock(mutex_);              \
    replaced = std::exchange(field, std::move(block));     \
  }

// The replaced block is destroyed after the lock is released (it is
// declared before the lock guard), so what it captures may use the facade.
TALVOR_BLOCK_PROPERTY(TalvorInitBlock, initBlock, setInitBlock, init_block_)
TALVOR_BLOCK_PROPERTY(TalvorLoginBlock, loginBlock, setLoginBlock, login_block_)
TALVOR_BLOCK_PROPERTY(TalvorLogoutBlock, logoutBlock, setLogoutBlock, logout_block_)
TALVOR_BLOCK_PROPERTY(TalvorOrderBlock, orderBlock, setOrderBlock, order_block_)
TALVOR_BLOCK_PROPERTY(TalvorErrorMessageBlock, errorMessageBlock, setErrorMessageBlock,
                      error_message_block_)
TALVOR_BLOCK_PROPERTY(TalvorCanEnterServiceBlock, canEnterServiceBlock, setCanEnterServiceBlock,
                      can_enter_service_block_)

#undef TALVOR_BLOCK_PROPERTY

}  // namespace talvor
