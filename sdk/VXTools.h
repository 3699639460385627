// File: VXTools.h
//
// The SDK's toolbox: request signing, hex MD5, the stored server URLs, access
// token and user info, JSON conversions and the transport form of authcode
// texts. Class operations only; what it keeps lives in the environment's
// platform::UserDefaults and platform::KeychainStore. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Json.h"

namespace talvor {

inline constexpr const char* kTalvorCreateOrderKey = "talvorCreateOrderKey20181113";
inline constexpr const char* kChannelLoginKey = "channelLoginKey20181113";
inline constexpr const char* kTalvorAccessTokenKey = "talvorAccessTokenKey20181113";
inline constexpr const char* kTalvorUserInfoKey = "talvorUserInfoKey20181120";
// The member that sign() adds.
inline constexpr const char* kSignKey = "sign";

class VXTools {
 public:
  // 32 lower-case hex digits of the MD5 of the text's UTF-8 bytes.
  static std::string md5(const std::string& text);
  // A copy of `parameters` (an object; anything else counts as an empty one)
  // with "sign" set to the hex MD5 of signingText(parameters). Reads the app
  // key anew on every call.
  static platform::Json sign(const platform::Json& parameters);
  // The same, reusing `parameters` for the result (no copy).
  static platform::Json sign(platform::Json&& parameters);
  // "key=value&" for every member in signing order, values in their text
  // form, then the app key ("(null)" when it is unset). Holds the app key:
  // never log it.
  static std::string signingText(const platform::Json& parameters);
  // The signing order: negative when `a` sorts first, 0 only for identical
  // texts. Not localised (UTF-16 code values), canonical equivalents equal,
  // letters by their lower-case forms, digit runs by numeric value,
  // full-width equal to half-width, ties broken by plain code values.
  static int compareSigningOrder(std::string_view a, std::string_view b);

  // The stores: the environment's platform::UserDefaults (synchronised on
  // every write and removal) and platform::KeychainStore.
  static void saveSDKRegisterData(const platform::Json& answer);
  static void saveLoginAccessToken(const std::string& token);
  static std::optional<std::string> readLoginAccesstoken();
  static void deleteLoginAccessToken();
  static void saveLoginUserInfo(const std::string& userInfo);
  static void deleteUserInfo();
  static std::optional<std::string> getUserIDJsonString();
  static std::optional<platform::Json> getUserID();
  // Pretty JSON text; nullopt, with the log line "StringFromJsonError --- %@",
  // when it cannot be written.
  static std::optional<std::string> stringFromDictionary(const platform::Json& dictionary);
  // The JSON object of `text`; nullopt for a missing text, an array (no log
  // line) and a text that is not JSON ("DictionaryFromJsonStringError --- %@").
  static std::optional<platform::Json> dictionaryFromString(const std::optional<std::string>& text);
  // The authcode text under the app key in transport form ("=" removed, "/"
  // as "_", "+" as "-"); empty when the app key is unset.
  static std::string encodeString(const std::string& text);
  // Undoes the transport form and decodes; empty when it does not decode.
  static std::string decodeString(const std::string& text);
};

}  // namespace talvor
