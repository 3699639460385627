/*
 * Builds the signed requests of the SDK and turns their answers into result calls or log lines.
 * Requests share one path: fields from StaticParamete and BasicParamete are collected in a
 * FieldList, signed by VXTools, and posted through SDNetworkTool with one handler for an answer
 * and one for a transport error. Init, login and order report back through a result block, while
 * the collect-server reports only log. Login and order post to URLs read from the user defaults
 * and an order also needs a stored login token, so the working order is init, login, then order.
 * Objects are captured weakly by the handlers, so a pending request does not keep the instance
 * alive.
 */
#include "sdk/VXInterface.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/core/Environment.h"
#include "platform/core/TextForm.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/BasicParamete.h"
#include "sdk/FieldList.h"
#include "sdk/SDKSettings.h"
#include "sdk/SDNetworkTool.h"
#include "sdk/StaticParamete.h"
#include "sdk/VXTools.h"

namespace talvor {

namespace {

using platform::Json;

// Endpoints.
constexpr const char* kInitPath = "/sdk/v1/init/_do";
// The paths start with a slash because url() joins them to the base with nothing in between.
constexpr const char* kDeviceReportPath = "/v2/Device/cl";
constexpr const char* kRunLogPath = "/v2/SdkRunLog/cl";
constexpr const char* kExceptionPath = "/v2/SdkRunLog/exceptions";
constexpr const char* kRoleActionPath = "/v2/Game/roleActionCl";

// Run-log points.
constexpr const char* kPointInit = "init";
constexpr const char* kPointInitSuccess = "init_success";
constexpr const char* kPointPay = "pay";
constexpr const char* kPointLogin = "login";
constexpr const char* kPointLoginSuccess = "login_success";

// Log lines.
constexpr const char* kUpdataInfoLog = "UpdataInfo --- %@";
constexpr const char* kPointErrorLog = "pointError --- %@";
constexpr const char* kUpdataPointLog = "UpdataPoint --- %@ Action --- %@";
constexpr const char* kErrorReportLog = "错误上报 --- %@";
constexpr const char* kErrorReportErrorLog = "ErrorMessageError --- %@";
constexpr const char* kRoleNoUserInfoLog = "角色上报获取Info信息失败";
constexpr const char* kRoleResponseLog = "角色信息上报Act --- %@ Response --- %@";
constexpr const char* kRoleErrorLog = "角色信息上报Act --- %@ Error --- %@";
constexpr const char* kRoleFailedText = "角色上报接口访问失败";
constexpr const char* kRoleUnknownActionLog = "角色上报未知Act --- %@";

// Answer members.
constexpr const char* kCodeMember = "code";
constexpr const char* kMsgMember = "msg";
constexpr const char* kDataMember = "data";
constexpr const char* kAccessTokenMember = "access_token";
constexpr const char* kUinfoMember = "uinfo";
constexpr const char* kDcVerMember = "dc_ver";
constexpr int64_t kAcceptedCode = 200;

// Fixed field values.
constexpr const char* kDeviceReportAccepted = "ok";
constexpr const char* kDeviceBrand = "Apple";
constexpr const char* kDeviceReportOS = "iOS";
// The order sends "ios" while the device report sends "iOS"; the two spellings go to different
// endpoints and are kept apart on purpose of the values sent, so do not merge the constants.
constexpr const char* kOrderOS = "ios";
// Sent as timeCreate or timeLevelUp when the role event is not the one that field belongs to.
constexpr const char* kNoTime = "-1";

// The decimal number at the start of `text` after white space and an
// optional sign; 0 when there is none. Saturates instead of overflowing.
int64_t leadingInteger(const std::string& text) {
  // Parsing stops at the first character that is not a digit: " 200 OK" gives 200, "-5x" gives -5
  // and "abc" gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. With value 922337203685477580,
    // a next digit 7 passes and gives exactly kMax, while 8 lowers the bound to 922337203685477579
    // and saturates.
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  // The value lies between 0 and kMax, so negating it cannot overflow; the smallest int64_t is
  // never returned.
  return negative ? -value : value;
}

// "code" of an answer: a number by its integer part, a text by its leading
// decimal number, true as 1; absent, null, objects and arrays as 0.
int64_t answerCode(const Json& answer) {
  const Json* code = platform::member(answer, kCodeMember);
  if (!code) return 0;
  switch (code->type()) {
    case Json::value_t::number_integer:
      return code->get<int64_t>();
    // Clamped while still unsigned, because a plain cast of a value above the int64_t maximum
    // could come out negative.
    case Json::value_t::number_unsigned: {
      const uint64_t v = code->get<uint64_t>();
      return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(v);
    }
    case Json::value_t::number_float: {
      // The fraction is dropped, so 200.9 counts as 200. The range test below is written as a
      // negation so that NaN, which fails every comparison, also returns 0. Its bound of 9.0e18
      // lies under 2^63 (about 9.22e18), which keeps the cast defined.
      const double v = std::trunc(code->get<double>());
      // Out of range: surely not 200.
      if (!(std::fabs(v) < 9.0e18)) return 0;
      return static_cast<int64_t>(v);
    }
    case Json::value_t::boolean:
      return code->get<bool>() ? 1 : 0;
    case Json::value_t::string:
      return leadingInteger(code->get_ref<const std::string&>());
    default:
      return 0;
  }
}

// The answer as the servers' object: anything but an object (no JSON at
// all, an array) counts as an object without members.
Json answerObject(const std::optional<Json>& parsed) {
  // Lets the handlers look up members without first asking whether the body was JSON; an empty
  // object has no code and is therefore refused.
  if (parsed && parsed->is_object()) return *parsed;
  return Json::object();
}

// The one test of success for init, order and login. The number 200, 200.5 and the text "200" all
// pass; true becomes 1 and an answer without a code becomes 0, so both are refused.
bool accepted(const Json& answer) {
  return answerCode(answer) == kAcceptedCode;
}

// The "data" object of an accepted order or login answer: an empty object
// when absent; nullopt when it is there but not an object.
std::optional<Json> answerData(const Json& answer) {
  // The two special results differ in meaning: an absent member still lets the answer succeed with
  // an empty object, while a list or a text gives nullopt, which the order and login handlers
  // treat like a refusal.
  const Json* data = platform::member(answer, kDataMember);
  if (!data) return Json::object();
  if (!data->is_object()) return std::nullopt;
  return *data;
}

// Yields a plain string even when the member is absent, because the null pointer is passed on to
// textForm; callers need no check of their own.
std::string memberText(const Json& object, const char* key) {
  return platform::textForm(platform::member(object, key));
}

// Answer bodies are logged whole up to this size. A longer one (a faulty
// server's megabyte) would hold the main thread for milliseconds to check
// and write, and syslog daemons cut lines far shorter anyway: its first
// part is logged, then kLoggedBodyCutFormat with the whole size.
constexpr size_t kLoggedBodyLimit = 8 * 1024;
// The first placeholder takes the kept part and the second the size of the whole body, so a
// 20000-byte body ends in "... (20000 bytes)".
constexpr const char* kLoggedBodyCutFormat = "%@ ... (%@ bytes)";

// The raw body as text: "(null)" when it is not UTF-8; past
// kLoggedBodyLimit, its first part (cut before a character) and its size.
std::string bodyText(const std::string& body) {
  if (body.size() <= kLoggedBodyLimit)
    return platform::isValidUtf8(body) ? body : std::string(platform::kMissingText);
  // The index names the first byte left out, and it is valid because the body is longer than the
  // limit here. If a three-byte character starts at 8190, bytes 8192 and 8191 are continuation
  // bytes, so the cut moves back to 8190 and the character is dropped whole.
  size_t cut = kLoggedBodyLimit;
  // A UTF-8 character has at most three continuation bytes.
  for (int i = 0; i < 3 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80; ++i) --cut;
  // A view avoids copying the large body. Only this part is checked as UTF-8, so bad bytes after
  // the cut do not turn the line into kMissingText.
  const std::string_view head(body.data(), cut);
  if (!platform::isValidUtf8(head)) return std::string(platform::kMissingText);
  return platform::format(kLoggedBodyCutFormat, {head, std::to_string(body.size())});
}

// How an error is written into a log line.
std::string errorText(const platform::HttpError& error) {
  // Domain "D", code -1 and description "lost" give: Error Domain=D Code=-1 "lost".
  return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
         error.description + "\"";
}

// A missing base stays missing instead of turning into a bare path that looks like a URL.
std::optional<std::string> url(std::optional<std::string> base, const char* path) {
  if (!base) return std::nullopt;
  return *base + path;
}

// Read anew on each call, so a URL stored after a failed attempt is used by the next one without a
// restart.
std::optional<std::string> storedURL(const char* key) {
  return platform::Environment::current().get<platform::UserDefaults>().stringForKey(key);
}

}  // namespace

// The instance must be owned by a shared_ptr, as it is here: the methods call weak_from_this(),
// which gives an empty pointer otherwise, and the follow-up steps in their handlers would then be
// skipped.
std::shared_ptr<VXInterface> VXInterface::manager() {
  return platform::Environment::current().singleton<VXInterface>(
      [] { return std::make_shared<VXInterface>(); });
}

// ---- SDK server ------------------------------------------------------------

void VXInterface::SDKRegister(VXRegisterResultBlock result) {
  // Reported before the request goes out, so the attempt is recorded whatever its outcome;
  // kPointInitSuccess follows only for an accepted answer.
  updataTimePoint(kPointInit);
  auto parameters = StaticParamete::manager();
  Json fields = FieldList()
                    .integer("tm", static_cast<int64_t>(BasicParamete::time()))
                    .text("app_id", parameters->appID())
                    .text("cch_id", parameters->cchID())
                    .text("md_id", parameters->mdID())
                    .text("idfa", BasicParamete::IDFA())
                    .text("idfv", BasicParamete::IDFV())
                    .text("device_id", BasicParamete::deviceID())
                    .text("sdk_ver", parameters->sdkVersion())
                    .text("app_ver", BasicParamete::appVersion())
                    .text("app_vercode", BasicParamete::appBuild())
                    .text("app_device", BasicParamete::appDevice())
                    .take();
  // The result block is captured by copy and the instance weakly. If the instance is gone when the
  // answer comes, the data is still saved and the block still called; only the success point is
  // left out.
  std::weak_ptr<VXInterface> weak = weak_from_this();
  SDNetworkTool::POST(
      url(SDKSettings::sdkBaseURL(), kInitPath), VXTools::sign(std::move(fields)),
      [weak, result](const std::optional<Json>& parsed, const std::string&) {
        const Json answer = answerObject(parsed);
        if (!accepted(answer)) {
          // The text is read with stringMember here, whereas the order and login refusals use
          // memberText.
          result(false, platform::stringMember(answer, kMsgMember));
          return;
        }
        // Saving comes before the result call so that a login or order started from inside the
        // block already finds what was stored.
        VXTools::saveSDKRegisterData(answer);
        if (auto self = weak.lock()) self->updataTimePoint(kPointInitSuccess);
        result(true, std::nullopt);
      },
      [result](const platform::HttpError&) { result(false, std::string(kVXInitFailedMessage)); });
}

// Has two exits that send no order: no login token, and no stored order URL. Both call the result
// on the calling thread before this method returns, so the caller must have its own state ready
// beforehand. The "pay" point is reported in either case.
void VXInterface::channelCreateOrder(double money, const std::optional<std::string>& subject,
                                     const std::optional<std::string>& orderNumber,
                                     const std::optional<std::string>& roleName, int32_t roleLevel,
                                     const std::optional<std::string>& roleID, int32_t serverID,
                                     const std::optional<std::string>& serverName,
                                     const std::optional<std::string>& ext,
                                     VXOrderResultBlock result) {
  updataTimePoint(kPointPay);
  // Checked ahead of the URL, so when both are missing the caller gets kVXNoLoginStateError.
  const std::optional<std::string> token = VXTools::readLoginAccesstoken();
  if (!token) {
    result(std::nullopt, std::string(kVXNoLoginStateError));
    return;
  }
  const uint64_t now = BasicParamete::time();
  auto parameters = StaticParamete::manager();
  const std::string deviceID = BasicParamete::deviceID();
  const std::optional<std::string> sdkVersion = parameters->sdkVersion();
  std::optional<std::string> payData;
  // The field carries JSON inside a text: version "1.2" becomes an object whose dc_ver is "1.2",
  // written out as a string. Without a version, payData stays nullopt.
  if (sdkVersion) payData = createJSONStringWithObject(Json{{kDcVerMember, *sdkVersion}});
  Json fields = FieldList()
                    .integer("tm", static_cast<int64_t>(now))
                    .text("app_id", parameters->appID())
                    .text("cch_id", parameters->cchID())
                    .text("md_id", parameters->mdID())
                    .text("device_id", deviceID)
                    .text("access_token", token)
                    .number("order_money", money)
                    .text("app_order_no", orderNumber)
                    .text("role_name", roleName)
                    .integer("role_level", roleLevel)
                    .text("role_id", roleID)
                    .integer("sid", serverID)
                    .text("sname", serverName)
                    .text("app_subject", subject)
                    .text("app_ext", ext)
                    .text("sdk_ver", sdkVersion)
                    .text("os", std::string(kOrderOS))
                    .text("cch_pay_data", payData)
                    .take();
  // Unlike the init URL, this one is complete as stored; no path is added to a base.
  const std::optional<std::string> orderURL = storedURL(kTalvorCreateOrderKey);
  if (!orderURL) {
    result(std::nullopt, std::string(kVXNotInitialisedError));
    return;
  }
  SDNetworkTool::POST(
      orderURL, VXTools::sign(std::move(fields)),
      [result](const std::optional<Json>& parsed, const std::string&) {
        const Json answer = answerObject(parsed);
        // Folds two failures into one nullopt: a code other than 200, and a data member that is
        // not an object. Either way the caller receives the answer's msg as the error.
        std::optional<Json> data = accepted(answer) ? answerData(answer) : std::nullopt;
        if (!data) {
          result(std::nullopt, memberText(answer, kMsgMember));
          return;
        }
        result(std::move(data), std::nullopt);
      },
      [result](const platform::HttpError&) {
        // The transport error's details are dropped; the caller sees one fixed text for every
        // network failure.
        result(std::nullopt, std::string(kVXOrderFailedError));
      });
}

std::optional<std::string> VXInterface::createJSONStringWithObject(const Json& value) {
  // The indented layout is part of what cch_pay_data carries, so switching pretty off changes the
  // text that is sent.
  return platform::writeJson(value, /*pretty=*/true).text;
}

// Follows the same pattern as the order: a point first, then the fields, then a stored URL whose
// absence is answered at once on the calling thread. No login token is needed, because this
// request is what obtains it.
void VXInterface::checkChannelLogin(const Json& loginData, VXLoginResultBlock result) {
  updataTimePoint(kPointLogin);
  const uint64_t now = BasicParamete::time();
  auto parameters = StaticParamete::manager();
  const std::string deviceID = BasicParamete::deviceID();
  // The channel's login data travels as one text field, so its members do not mix with the
  // request's own fields.
  const std::optional<std::string> loginText = VXTools::stringFromDictionary(loginData);
  Json fields = FieldList()
                    .integer("tm", static_cast<int64_t>(now))
                    .text("app_id", parameters->appID())
                    .text("cch_id", parameters->cchID())
                    .text("md_id", parameters->mdID())
                    .text("device_id", deviceID)
                    .text("cch_login_data", loginText)
                    .take();
  const std::optional<std::string> loginURL = storedURL(kChannelLoginKey);
  if (!loginURL) {
    result(std::nullopt, std::string(kVXNotInitialisedError));
    return;
  }
  std::weak_ptr<VXInterface> weak = weak_from_this();
  SDNetworkTool::POST(
      loginURL, VXTools::sign(std::move(fields)),
      [weak, result](const std::optional<Json>& parsed, const std::string&) {
        const Json answer = answerObject(parsed);
        const std::optional<Json> data = accepted(answer) ? answerData(answer) : std::nullopt;
        if (!data) {
          result(std::nullopt, memberText(answer, kMsgMember));
          return;
        }
        // Only the point needs the instance. Storing the token and user info does not, so a
        // verified login is kept even if the instance has gone.
        if (auto self = weak.lock()) self->updataTimePoint(kPointLoginSuccess);
        const std::string token = memberText(*data, kAccessTokenMember);
        // Both values are stored before the result call, so that an order or role report begun
        // inside the block can rely on them.
        VXTools::saveLoginAccessToken(token);
        VXTools::saveLoginUserInfo(memberText(*data, kUinfoMember));
        result(token, std::nullopt);
      },
      [result](const platform::HttpError&) {
        result(std::nullopt, std::string(kVXLoginVerifyFailedError));
      });
}

// ---- Collect server ----------------------------------------------------------

void VXInterface::updataInfoData() {
  // The counter holds the requests sent so far and is raised before sending, so failed attempts
  // count too. With a limit of 3, the counts 0, 1 and 2 pass and a fourth call returns here.
  // Nothing in this class's code lowers it, so this also ends the chain of retries.
  if (device_report_count_.load() > kVXDeviceReportLimit - 1) return;
  ++device_report_count_;
  auto& env = platform::Environment::current();
  platform::Device& device = env.get<platform::Device>();
  auto parameters = StaticParamete::manager();
  const platform::Size screen = device.screenSize();
  const double scale = device.screenScale();
  Json fields = FieldList()
                    .integer("tm", static_cast<int64_t>(BasicParamete::time()))
                    .text("sdk_ver", parameters->sdkVersion())
                    .text("app_id", parameters->appID())
                    .text("cch_id", parameters->cchID())
                    .text("md_id", parameters->mdID())
                    .text("package_name", env.get<platform::Bundle>().bundleIdentifier())
                    .text("idfa", BasicParamete::IDFA())
                    .text("idfv", BasicParamete::IDFV())
                    .number("wpi", screen.width * scale)
                    .number("hpi", screen.height * scale)
                    .text("device_brand", std::string(kDeviceBrand))
                    .text("device_model", BasicParamete::deviceVersion())
                    .text("net", std::string(kStaticParameteNetState))
                    .text("device_id", BasicParamete::deviceID())
                    .text("os_ver", device.systemVersion())
                    .text("os", std::string(kDeviceReportOS))
                    .text("app_device", BasicParamete::appDevice())
                    .take();
  std::weak_ptr<VXInterface> weak = weak_from_this();
  SDNetworkTool::POST(
      url(SDKSettings::collectBaseURL(), kDeviceReportPath), VXTools::sign(std::move(fields)),
      [weak](const std::optional<Json>&, const std::string& body) {
        platform::log(platform::format(kUpdataInfoLog, {bodyText(body)}));
        // The success answer is plain text, which is why the parsed JSON is ignored. The match is
        // exact: "OK" or "ok" with a line break leads to another attempt.
        if (body == kDeviceReportAccepted) return;
        if (auto self = weak.lock()) self->scheduleDeviceReport();
      },
      [weak](const platform::HttpError& error) {
        platform::log(platform::format(kPointErrorLog, {errorText(error)}));
        if (auto self = weak.lock()) self->scheduleDeviceReport();
      });
}

// Called from both handlers of the device report, so a wrong answer and a transport error wait
// equally long. The last permitted request schedules a call as well, which then stops at the limit
// check in updataInfoData.
void VXInterface::scheduleDeviceReport() {
  // 2^n seconds after the n-th request's answer, truncated to nanoseconds.
  const double seconds = std::pow(2.0, static_cast<double>(device_report_count_.load()));
  // Counts 1, 2 and 3 give 2, 4 and 8 seconds. The nanoseconds must fit in int64_t, which holds up
  // to 2^33 seconds but not 2^34, so kVXDeviceReportLimit must not exceed 33.
  const auto delay = std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
  std::weak_ptr<VXInterface> weak = weak_from_this();
  // The waiting task holds the instance weakly and does nothing once it is gone. It starts a whole
  // new report, so the time and the other fields are read again rather than resent.
  platform::mainQueue().postAfter(delay, [weak] {
    if (auto self = weak.lock()) self->updataInfoData();
  });
}

// Sends one run-log point and forgets it: the outcome is only logged, with no retry and no word to
// the caller, so a lost point cannot hold up init, login or payment. Its handlers do not capture
// the instance.
void VXInterface::updataTimePoint(const std::string& point) {
  auto parameters = StaticParamete::manager();
  Json fields = FieldList()
                    .integer("tm", static_cast<int64_t>(BasicParamete::time()))
                    .text("app_id", parameters->appID())
                    .text("cch_id", parameters->cchID())
                    .text("md_id", parameters->mdID())
                    .text("sdk_ver", parameters->sdkVersion())
                    .text("device_id", BasicParamete::deviceID())
                    .text("run_id", parameters->runID())
                    .text("action", point)
                    .take();
  SDNetworkTool::POST(
      url(SDKSettings::collectBaseURL(), kRunLogPath), VXTools::sign(std::move(fields)),
      [point](const std::optional<Json>&, const std::string& body) {
        // The order follows the format string: the server's body first, then the point.
        platform::log(platform::format(kUpdataPointLog, {bodyText(body), point}));
      },
      [](const platform::HttpError& error) {
        platform::log(platform::format(kPointErrorLog, {errorText(error)}));
      });
}

void VXInterface::updataError(const std::string& action, const std::optional<Json>& message) {
  auto parameters = StaticParamete::manager();
  // Kept optional so that a missing message reaches the field list as missing, not as a text that
  // stands for null.
  std::optional<std::string> messageText;
  if (message) messageText = platform::textForm(*message);
  Json fields = FieldList()
                    .integer("tm", static_cast<int64_t>(BasicParamete::time()))
                    .text("app_id", parameters->appID())
                    .text("cch_id", parameters->cchID())
                    .text("md_id", parameters->mdID())
                    .text("sdk_ver", parameters->sdkVersion())
                    .text("device_id", BasicParamete::deviceID())
                    .text("action", action)
                    .text("error_msg", messageText)
                    .take();
  // The log line needs a plain string, so the optional is converted once more. What gets logged is
  // the message that was sent, not the server's answer, and it is logged for any answer regardless
  // of its content.
  const std::string logged = platform::textForm(messageText);
  SDNetworkTool::POST(
      url(SDKSettings::collectBaseURL(), kExceptionPath), VXTools::sign(std::move(fields)),
      [logged](const std::optional<Json>&, const std::string&) {
        platform::log(platform::format(kErrorReportLog, {logged}));
      },
      [](const platform::HttpError& error) {
        platform::log(platform::format(kErrorReportErrorLog, {errorText(error)}));
      });
}

// Two cases end in a log line and no request: an unknown action and missing user info. The caller
// is not told about either, nor about the outcome of the request.
void VXInterface::updataRoleAction(int32_t action, const std::optional<std::string>& roleID,
                                   const std::optional<std::string>& roleName, int32_t roleLevel,
                                   int32_t serverID, const std::optional<std::string>& serverName,
                                   const std::optional<std::string>& balance, int32_t vipLevel,
                                   const std::optional<std::string>& partyName,
                                   const std::optional<std::string>& extra) {
  // One reading serves "tm" and the time texts.
  const uint64_t now = BasicParamete::time();
  const std::string nowText = std::to_string(now);
  std::string actionText;
  std::string timeCreate = kNoTime;
  std::string timeLevelUp = kNoTime;
  // The cases match the kTalvorRoleAction values 1 to 4. Only the first two carry a time: if now
  // is 1000, action 2 sends timeLevelUp "1000" and timeCreate "-1", and actions 3 and 4 send "-1"
  // for both.
  switch (action) {
    case 1:
      actionText = "create";
      timeCreate = nowText;
      break;
    case 2:
      actionText = "up_level";
      timeLevelUp = nowText;
      break;
    case 3:
      actionText = "enter";
      break;
    case 4:
      actionText = "update";
      break;
    default:
      // No action text to report it under: a report without one would be
      // cut short after "device_id" and mean nothing to the server.
      platform::log(platform::format(kRoleUnknownActionLog, {std::to_string(action)}));
      return;
  }
  auto parameters = StaticParamete::manager();
  const std::string deviceID = BasicParamete::deviceID();
  // The role's details form an object of their own, which is turned into text below and sent in
  // the single field role_info.
  const Json role = FieldList()
                        .text("roleId", roleID)
                        .text("roleName", roleName)
                        .integer("roleLevel", roleLevel)
                        .integer("serverId", serverID)
                        .text("serverName", serverName)
                        .text("timeCreate", timeCreate)
                        .text("timeLevelUp", timeLevelUp)
                        .text("balance", balance)
                        .integer("vip", vipLevel)
                        .text("partyName", partyName)
                        .text("extra", extra)
                        .take();
  const std::optional<std::string> roleInfo = VXTools::stringFromDictionary(role);
  // A role report must say which user it belongs to, so without this text nothing is posted.
  const std::optional<std::string> uinfo = VXTools::getUserIDJsonString();
  if (!uinfo) {
    platform::log(kRoleNoUserInfoLog);
    return;
  }
  Json fields = FieldList()
                    .integer("tm", static_cast<int64_t>(now))
                    .text("app_id", parameters->appID())
                    .text("cch_id", parameters->cchID())
                    .text("md_id", parameters->mdID())
                    .text("device_id", deviceID)
                    .text("action", actionText)
                    .text("role_info", roleInfo)
                    .text("uinfo", uinfo)
                    .take();
  SDNetworkTool::POST(
      url(SDKSettings::collectBaseURL(), kRoleActionPath), VXTools::sign(std::move(fields)),
      [actionText](const std::optional<Json>&, const std::string& body) {
        platform::log(platform::format(kRoleResponseLog, {actionText, bodyText(body)}));
      },
      [actionText](const platform::HttpError&) {
        // Logs a fixed text in place of the error's domain and code, unlike the other reports,
        // which use errorText.
        platform::log(platform::format(kRoleErrorLog, {actionText, kRoleFailedText}));
      });
}

}  // namespace talvor
