// File: Bundle.h
//
// The app bundle: a folder holding Info.plist (identifier, display name,
// versions), TalvorSDKParameter.plist, the shell's Settings.plist (game URL,
// SDK and collect base URLs, app key) and optionally Device.plist, the
// device profile of the headless stand-ins. The installed environment holds
// the main bundle as a service (std::shared_ptr<platform::Bundle>).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Json.h"

namespace platform {

class Bundle {
 public:
  // nullptr, with a one-line reason in `error` (may be null), when `folder`
  // is missing or its Info.plist cannot be read as a dictionary. Missing
  // Settings.plist or Device.plist read as empty dictionaries; one that is
  // there but is not a property-list dictionary fails the load too.
  static std::shared_ptr<Bundle> load(const std::filesystem::path& folder, std::string* error);
  // A bundle made in memory (tests).
  Bundle(std::filesystem::path folder, Json info, Json settings, Json device_profile);

  const std::filesystem::path& path() const { return path_; }
  // Info.plist's top-level dictionary.
  const Json& infoDictionary() const { return info_; }
  // The Info.plist entry when it is a text.
  std::optional<std::string> infoString(const std::string& key) const;
  std::optional<std::string> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }
  // The path of resource `name`.`type` in the bundle folder, or nullopt when there is no such file.
  std::optional<std::filesystem::path> pathForResource(const std::string& name,
                                                       const std::string& type) const;

  // Settings.plist (an object; empty when the file is missing).
  const Json& settings() const { return settings_; }
  std::optional<std::string> setting(const std::string& key) const;
  // Device.plist (an object; empty when the file is missing).
  const Json& deviceProfile() const { return device_profile_; }

 private:
  std::filesystem::path path_;
  Json info_;
  Json settings_;
  Json device_profile_;
};

}  // namespace platform
