// File: VXTools.h
//
// The SDK's toolbox: request signing, hex MD5, the stored server URLs, access
// token and user info, JSON conversions and the transport form of authcode
// texts. Class operations only; what it keeps lives in the environment's
// platform::UserDefaults and platform::KeychainStore. Any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Json.h"

namespace talvor {

inline constexpr const char* kTalvorCreateOrderKey = "talvorCreateOrderKey20181113";
inline constexpr const char* kChannelLoginKey = "channelLoginKey20181113";
inline constexpr const char* kTalvorAccessTokenKey = "talvorAccessTokenKey20181113";
inline constexpr const char* kTalvorUserInfoKey = "talvorUserInfoKey20181120";

class VXTools {
 public:
  static std::string md5(const std::string& text);
  // A copy of `parameters` (an object) with "sign" added.
  static platform::Json sign(const platform::Json& parameters);
  static void saveSDKRegisterData(const platform::Json& answer);
  static void saveLoginAccessToken(const std::string& token);
  static std::optional<std::string> readLoginAccesstoken();
  static void deleteLoginAccessToken();
  static void saveLoginUserInfo(const std::string& userInfo);
  static void deleteUserInfo();
  static std::optional<std::string> getUserIDJsonString();
  static std::optional<platform::Json> getUserID();
  static std::optional<std::string> stringFromDictionary(const platform::Json& dictionary);
  static std::optional<platform::Json> dictionaryFromString(const std::optional<std::string>& text);
  static std::string encodeString(const std::string& text);
  static std::string decodeString(const std::string& text);
};

}  // namespace talvor
