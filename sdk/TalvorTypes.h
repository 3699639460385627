// File: TalvorTypes.h
//
// The types the publisher SDK's facade (TalvorManager) shares with its
// callers: the result dictionary every result block receives, the block
// types, the role-event codes and the facade's listener protocol.
//
//   talvor::TalvorManager::manager()->sdkLoginWithBlock(
//       [](const talvor::TalvorResultInfo& result) {
//         auto status = result.find(talvor::kTalvorResultStatus);
//         if (status != result.end() && status->second == talvor::kTalvorStatusSuccess) ...
//       },
//       [](const talvor::TalvorResultInfo&) { ... });
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace talvor {

// The result handed to every result block: texts only. "status" is "1"
// (success) or "0" (failure); "token" follows a successful login, "error" a
// failure.
using TalvorResultInfo = std::map<std::string, std::string>;

inline constexpr const char* kTalvorResultStatus = "status";
inline constexpr const char* kTalvorResultToken = "token";
inline constexpr const char* kTalvorResultError = "error";
inline constexpr const char* kTalvorStatusSuccess = "1";
inline constexpr const char* kTalvorStatusFailure = "0";

// Result blocks. The facade keeps a copy of the latest block of each kind;
// a block may be called on the main thread or on the channel SDK's thread,
// as each operation of TalvorManager says.
using TalvorInitBlock = std::function<void(const TalvorResultInfo& result)>;
using TalvorLoginBlock = std::function<void(const TalvorResultInfo& result)>;
using TalvorLogoutBlock = std::function<void(const TalvorResultInfo& result)>;
using TalvorOrderBlock = std::function<void(const TalvorResultInfo& result)>;
// Receives the texts of TalvorManager::log.
using TalvorErrorMessageBlock = std::function<void(const std::string& message)>;
// The answer of the server-entry check: may the server be entered.
using TalvorCanEnterServiceBlock = std::function<void(bool canEnter)>;

// The role event of a role report. Any other value is passed on as it is.
using TalvorRoleAction = uint32_t;
inline constexpr TalvorRoleAction kTalvorRoleActionCreate = 1;
inline constexpr TalvorRoleAction kTalvorRoleActionLevelUp = 2;
inline constexpr TalvorRoleAction kTalvorRoleActionEnterServer = 3;
inline constexpr TalvorRoleAction kTalvorRoleActionUpdate = 4;

// The facade's listener. zwRechargeCallBack is optional: the facade sends
// it only to a listener whose respondsToZwRechargeCallBack() answers true.
class TalvorManagerDelegate {
 public:
  virtual ~TalvorManagerDelegate() = default;

  // Whether this listener implements zwRechargeCallBack. Any thread.
  virtual bool respondsToZwRechargeCallBack() const { return false; }
  // The channel SDK's recharge text, on the channel SDK's thread.
  virtual void zwRechargeCallBack(const std::optional<std::string>& text) { (void)text; }
};

}  // namespace talvor
