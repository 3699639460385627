// File: SDKSettings.h
//
// The SDK's built-in settings, read from the main bundle's settings
// (Settings.plist) on every call. Hosts and the app key are settings, never
// literals in the code; a missing setting leaves the value missing.
//
//   "SDKBaseURL"      the publisher SDK server's base URL; without it
//                     "https://" + "SDKHost"
//   "CollectBaseURL"  the collect server's base URL; without it
//                     "https://" + "CollectHost"
//   "AppKey"          the app key (a secret: never logged)
//
// Any thread.
#pragma once

#include <optional>
#include <string>

namespace talvor {

inline constexpr const char* kSDKBaseURLSetting = "SDKBaseURL";
inline constexpr const char* kSDKHostSetting = "SDKHost";
inline constexpr const char* kCollectBaseURLSetting = "CollectBaseURL";
inline constexpr const char* kCollectHostSetting = "CollectHost";
inline constexpr const char* kAppKeySetting = "AppKey";

class SDKSettings {
 public:
  SDKSettings() = delete;

  // Base URLs without a trailing "/"; nullopt when neither setting is there.
  static std::optional<std::string> sdkBaseURL();
  static std::optional<std::string> collectBaseURL();
  static std::optional<std::string> appKey();
};

}  // namespace talvor
