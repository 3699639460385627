// File: VXInterface.h
//
// The server API client: signed form posts to the publisher SDK server
// (init, order, login verification) and to the collect server (device
// report, run-log points, exception reports, role actions). One shared
// instance per environment, from manager().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Json.h"

namespace talvor {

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
  // calling thread when a stored value it needs is missing, otherwise on the
  // main queue.
  void SDKRegister(VXRegisterResultBlock result);
  void channelCreateOrder(double money, const std::optional<std::string>& subject,
                          const std::optional<std::string>& orderNumber,
                          const std::optional<std::string>& roleName, int32_t roleLevel,
                          const std::optional<std::string>& roleID, int32_t serverID,
                          const std::optional<std::string>& serverName,
                          const std::optional<std::string>& ext, VXOrderResultBlock result);
  std::optional<std::string> createJSONStringWithObject(const platform::Json& value);
  void checkChannelLogin(const platform::Json& loginData, VXLoginResultBlock result);

  // Reports; nothing comes back to the caller.
  void updataInfoData();
  void updataTimePoint(const std::string& point);
  // `message` is sent as its text form; nullopt leaves "error_msg" out.
  void updataError(const std::string& action, const std::optional<platform::Json>& message);
  void updataRoleAction(int32_t action, const std::optional<std::string>& roleID,
                        const std::optional<std::string>& roleName, int32_t roleLevel,
                        int32_t serverID, const std::optional<std::string>& serverName,
                        const std::optional<std::string>& balance, int32_t vipLevel,
                        const std::optional<std::string>& partyName,
                        const std::optional<std::string>& extra);
};

}  // namespace talvor
