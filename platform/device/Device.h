// File: Device.h
//
// The device facts that the phone's OS would give, from the device profile
// (Device.plist) and the Linux system. The installed environment holds it as
// a service (std::shared_ptr<platform::Device>).
//
// Profile keys (all optional):
//   ScreenWidth, ScreenHeight (points; default 390 x 844), ScreenScale (3.0),
//   SafeAreaTop/Left/Bottom/Right (47, 0, 34, 0),
//   IDFA (text; default a random upper-case UUID kept in
//     <data>/Library/Device/, made once per data folder),
//   IDFV (text; default likewise; the boolean NoIDFV makes it absent),
//   PreferredLanguages (array of texts; default from LANGUAGE, else the
//     first of LC_ALL/LC_MESSAGES/LANG; "en-US" when none names a language),
//   LocaleCountry (text; default from LC_ALL/LANG),
//   RefuseViewController (boolean; the runtime refuses its controller),
//   SystemVersion (text; default the kernel release).
// Further keys belong to the stand-ins that read them (the simulated channel,
// the cellular-data watcher).
//
// Every member may be called from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Json.h"

namespace platform {

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
};

struct Size {
  double width = 0, height = 0;
};

class Device {
 public:
  Device(Json profile, std::filesystem::path data_directory);

  const Json& profile() const { return profile_; }

  // The advertising identifier in UUID text form (36 characters, upper case).
  std::string advertisingIdentifier();
  // The vendor identifier in UUID text form; nullopt when the platform gives none.
  std::optional<std::string> vendorIdentifier();
  // The persistent device UUID: 32 lower-case hex digits, made once per data folder.
  std::string deviceUUID();
  // uname's machine field; the empty text when it is not UTF-8.
  std::string machineName() const;
  std::string systemVersion() const;

  Size screenSize() const;
  double screenScale() const;
  EdgeInsets safeAreaInsets() const;
  bool runtimeRefusesViewController() const;

  // BCP 47 tags, most preferred first ("zh-Hans-CN", "en-US").
  std::vector<std::string> preferredLanguages() const;
  // The current locale's country code ("CN"), or nullopt.
  std::optional<std::string> localeCountryCode() const;

  // A POSIX locale name as a BCP 47 tag: "zh_CN.UTF-8" -> "zh-CN",
  // "en" -> "en", "sr_RS@latin" -> "sr-RS"; nullopt for "C", "POSIX", the
  // empty text and names that are not a language.
  static std::optional<std::string> languageTagFromLocaleName(const std::string& name);
  // The region of a POSIX locale name, upper case ("zh_CN.UTF-8" -> "CN"), or nullopt.
  static std::optional<std::string> countryFromLocaleName(const std::string& name);

 private:
  // The text kept in `file_name` under the data folder, made by `make` once.
  std::string persistent(const std::string& file_name, std::string (*make)());

  const Json profile_;
  const std::filesystem::path data_directory_;
  std::mutex mutex_;  // serialises the read-then-create of persistent values
  // Values already read or made, so they stay the same for the life of this
  // object even when the data folder cannot be written.
  std::map<std::string, std::string> persisted_;  // guarded by mutex_
};

// A random UUID in text form: 8-4-4-4-12 upper-case hex digits.
std::string randomUUIDString();

}  // namespace platform
