/*
 * Answers questions about the device and the app by asking the matching service of the current
 * environment on each call, so nothing is cached here. Most operations pass one value straight
 * through. The device id is the exception: it comes from the keychain when one is stored, and is
 * otherwise made from the advertising identifier and the clock.
 */
#include "sdk/BasicParamete.h"

#include "platform/core/Crypto.h"
#include "platform/core/Environment.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/storage/KeychainStore.h"

namespace talvor {

namespace {

constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
constexpr const char* kBundleVersionKey = "CFBundleVersion";

platform::Device& device() {
  return platform::Environment::current().get<platform::Device>();
}

std::optional<std::string> infoString(const char* key) {
  return platform::Environment::current().get<platform::Bundle>().infoString(key);
}

}  // namespace

uint64_t BasicParamete::time() {
  return platform::Environment::current().wallClock().secondsSince1970();
}

std::string BasicParamete::IDFA() {
  return device().advertisingIdentifier();
}

std::optional<std::string> BasicParamete::IDFV() {
  return device().vendorIdentifier();
}

std::string BasicParamete::deviceID() {
  auto& keychain = platform::Environment::current().get<platform::KeychainStore>();
  // An empty stored text counts as absent, so it is replaced below instead of being returned.
  if (std::optional<std::string> stored = keychain.textForKey(kTalvorDeviceKey);
      stored && !stored->empty())
    return *stored;
  // Because the time is part of the hashed text, calls in different seconds hash different texts;
  // the id stays the same only through the stored copy.
  const std::string made =
      platform::md5Hex(IDFA() + kTalvorDeviceIDSeparator + std::to_string(time()));
  // A failed store is not reported: the next call makes a new id.
  (void)keychain.setText(kTalvorDeviceKey, made);
  return made;
}

std::optional<std::string> BasicParamete::appVersion() {
  return infoString(kShortVersionKey);
}

std::optional<std::string> BasicParamete::appBuild() {
  return infoString(kBundleVersionKey);
}

std::string BasicParamete::appDevice() {
  return device().deviceUUID();
}

std::string BasicParamete::deviceVersion() {
  return device().machineName();
}

}  // namespace talvor
