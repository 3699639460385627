// File: VXInterface.h
//
// The server API client: signed form posts to the publisher SDK server
// (init, order, login verification) and to the collect server (device
// report, run-log points, exception reports, role actions). One shared
// instance per environment, from manager().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Json.h"

namespace talvor {

// Results of the three SDK-server requests when they cannot be made or fail.
inline constexpr const char* kVXInitFailedMessage = "初始化接口访问失败";
inline constexpr const char* kVXNoLoginStateError = "获取登陆状态失败";
inline constexpr const char* kVXNotInitialisedError = "请先初始化";
inline constexpr const char* kVXOrderFailedError = "下单接口访问失败";
inline constexpr const char* kVXLoginVerifyFailedError = "登录验签接口访问失败";

// The most device reports one process sends.
inline constexpr int32_t kVXDeviceReportLimit = 7;

using VXRegisterResultBlock =
    std::function<void(bool ok, const std::optional<std::string>& message)>;
using VXOrderResultBlock = std::function<void(const std::optional<platform::Json>& data,
                                              const std::optional<std::string>& error)>;
using VXLoginResultBlock = std::function<void(const std::optional<std::string>& token,
                                              const std::optional<std::string>& error)>;

class VXInterface : public std::enable_shared_from_this<VXInterface> {
 public:
  // Any thread. The one instance; created once even when first calls race.
  static std::shared_ptr<VXInterface> manager();

  // Any thread. Each request calls its result exactly once: at once on the
  // calling thread when a stored value it needs is missing (or the base URL
  // setting is), otherwise on the main queue. Fields are read anew for every
  // request; a missing value ends the field list. An answer is accepted when
  // its "code" is 200 (a number by its integer part, a text by its leading
  // decimal number); a body that is not a JSON object counts as an object
  // without members, so it is refused. Refusals and failures leave the
  // stored URLs, token and user info as they were.

  // Init: on acceptance stores the two server-given URLs, records
  // "init_success", then result(true, nullopt); otherwise result(false, the
  // answer's "msg" text or nullopt) or result(false, kVXInitFailedMessage).
  void SDKRegister(VXRegisterResultBlock result);
  // Order: result(copy of "data", nullopt) on acceptance (an empty object
  // without "data"); otherwise result(nullopt, error text). An accepted
  // answer whose "data" is not an object counts as a refusal.
  void channelCreateOrder(double money, const std::optional<std::string>& subject,
                          const std::optional<std::string>& orderNumber,
                          const std::optional<std::string>& roleName, int32_t roleLevel,
                          const std::optional<std::string>& roleID, int32_t serverID,
                          const std::optional<std::string>& serverName,
                          const std::optional<std::string>& ext, VXOrderResultBlock result);
  // Pretty JSON text of `value`, or nullopt (nothing logged).
  std::optional<std::string> createJSONStringWithObject(const platform::Json& value);
  // Login verification: on acceptance records "login_success", then stores
  // the text forms of "access_token" and "uinfo" and calls result(token,
  // nullopt); otherwise result(nullopt, error text). An accepted answer whose
  // "data" is there but not an object counts as a refusal (nothing stored).
  void checkChannelLogin(const platform::Json& loginData, VXLoginResultBlock result);

  // Reports; nothing comes back to the caller. Answers are logged on the
  // main queue.

  // Device report. Sent again on the main queue 2^n s after the n-th answer
  // that is not exactly "ok" (or its failure); at most kVXDeviceReportLimit
  // requests per instance, counted for its whole life.
  void updataInfoData();
  void updataTimePoint(const std::string& point);
  // `message` is sent as its text form; nullopt leaves "error_msg" out.
  void updataError(const std::string& action, const std::optional<platform::Json>& message);
  // Nothing is sent (one log line) when no usable user info is stored, and
  // for an action code outside 1..4 ("角色上报未知Act --- %@" with the code).
  void updataRoleAction(int32_t action, const std::optional<std::string>& roleID,
                        const std::optional<std::string>& roleName, int32_t roleLevel,
                        int32_t serverID, const std::optional<std::string>& serverName,
                        const std::optional<std::string>& balance, int32_t vipLevel,
                        const std::optional<std::string>& partyName,
                        const std::optional<std::string>& extra);

 private:
  void scheduleDeviceReport();

  // Device reports sent so far; written on the main thread, read anywhere.
  std::atomic<int32_t> device_report_count_{0};
};

}  // namespace talvor
