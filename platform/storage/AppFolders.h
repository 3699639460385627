// File: AppFolders.h
//
// The layout of the app's data folder, the Linux counterpart of the phone's
// app sandbox. Everyone who persists something asks here for the place:
//
//   <data>/Library/Preferences/<bundle id>.plist   user defaults
//   <data>/Library/Keychain/keychain.plist         file keychain (fallback)
//   <data>/Library/Device/                         device identifiers
//   <data>/Documents/                              documents
//   <data>/tmp/                                    temporary files
//
//   platform::UserDefaults defaults(platform::AppFolders::userDefaultsFile(
//       env.dataDirectory(), bundle.bundleIdentifier().value_or("")));
//
// Every function creates the folders it names (or the file's parent
// folder) when they are missing and returns the path either way; a folder
// that cannot be made shows up as a failure of whoever writes there.
// Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

class AppFolders {
 public:
  // The user-defaults file of `bundle_id`. The identifier becomes a file
  // name: characters other than letters, digits, '.', '-' and '_' become
  // '_', and an empty identifier or one that starts with '.' gets a leading
  // '_', so it never names another folder.
  static std::filesystem::path userDefaultsFile(const std::filesystem::path& data,
                                                const std::string& bundle_id);
  // The file store of the keychain; its folder is private to the user (0700).
  static std::filesystem::path keychainFallbackFile(const std::filesystem::path& data);
  static std::filesystem::path documentsDirectory(const std::filesystem::path& data);
  static std::filesystem::path temporaryDirectory(const std::filesystem::path& data);
  static std::filesystem::path deviceDirectory(const std::filesystem::path& data);
};

}  // namespace platform
