/*
 * Looks up named settings in the bundle and builds the two server base URLs from them, preferring
 * a full URL to a host name.
 */
#include "sdk/SDKSettings.h"

#include "platform/core/Environment.h"
#include "platform/device/Bundle.h"

namespace talvor {

namespace {

std::optional<std::string> setting(const char* key) {
  auto bundle = platform::Environment::current().find<platform::Bundle>();
  // Without a bundle, every setting reads as missing.
  if (!bundle) return std::nullopt;
  return bundle->setting(key);
}

std::optional<std::string> baseURL(const char* url_key, const char* host_key) {
  std::optional<std::string> url = setting(url_key);
  // The host counts only when the URL is absent; an empty URL is still used. One trailing slash is
  // removed below, so "x//" becomes "x/".
  if (!url) {
    const std::optional<std::string> host = setting(host_key);
    if (!host) return std::nullopt;
    url = "https://" + *host;
  }
  // The paths that follow start with "/".
  if (!url->empty() && url->back() == '/') url->pop_back();
  return url;
}

}  // namespace

std::optional<std::string> SDKSettings::sdkBaseURL() {
  return baseURL(kSDKBaseURLSetting, kSDKHostSetting);
}

std::optional<std::string> SDKSettings::collectBaseURL() {
  return baseURL(kCollectBaseURLSetting, kCollectHostSetting);
}

std::optional<std::string> SDKSettings::appKey() {
  return setting(kAppKeySetting);
}

}  // namespace talvor
