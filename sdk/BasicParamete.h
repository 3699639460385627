// File: BasicParamete.h
//
// Device and app facts, computed anew on every call from the environment's
// WallClock, platform::Device, platform::Bundle and platform::KeychainStore.
// The SDK device id is the only state behind it, and it lives in the
// keychain under kTalvorDeviceKey. Class operations only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvor {

// Keychain key of the SDK device id.
inline constexpr const char* kTalvorDeviceKey = "TalvorDeviceKey20181112";
// The middle of the text whose MD5 is a new SDK device id.
inline constexpr const char* kTalvorDeviceIDSeparator = "&&&Talvor&&&";

class BasicParamete {
 public:
  BasicParamete() = delete;

  // Whole seconds since 1970-01-01 00:00 UTC from the environment's wall clock.
  static uint64_t time();
  // The advertising identifier, 36 upper-case UUID characters.
  static std::string IDFA();
  // The vendor identifier; nullopt when the device gives none.
  static std::optional<std::string> IDFV();
  // The SDK device id: the stored text when present and not empty, otherwise
  // a new one (hex MD5 of IDFA + "&&&Talvor&&&" + time digits), stored and
  // returned; a failed store is not reported (the next call makes another).
  static std::string deviceID();
  // Info.plist's "CFBundleShortVersionString" / "CFBundleVersion"; nullopt
  // when the entry is missing (or not a text).
  static std::optional<std::string> appVersion();
  static std::optional<std::string> appBuild();
  // The persistent device UUID, 32 lower-case hex digits.
  static std::string appDevice();
  // uname's machine field; the empty text when it is not UTF-8.
  static std::string deviceVersion();
};

}  // namespace talvor
