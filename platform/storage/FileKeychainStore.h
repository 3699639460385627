// File: FileKeychainStore.h
//
// The keychain store's fallback when no Secret Service answers: one
// property-list file, a dictionary from key to text, readable by the user
// alone (mode 0600, folder 0700 when this store makes it). Writes are
// atomic (temporary file, fsync, rename); a file that does not parse is
// moved aside with a ".corrupt" suffix, logged once, and read as empty.
//
//   platform::FileKeychainStore keychain(AppFolders::keychainFallbackFile(data));
//   keychain.setText("TalvorDeviceKey20181112", id);
//
// Every operation reads the file anew under an advisory lock on a ".lock"
// file beside it, so several stores on one file, in one process or
// several, see each other's items and never lose an update.
// Every member may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/storage/KeychainStore.h"

namespace platform {

class FileKeychainStore : public KeychainStore {
 public:
  explicit FileKeychainStore(std::filesystem::path file);

  [[nodiscard]] std::optional<std::string> textForKey(const std::string& key) override;
  bool setText(const std::string& key, const std::string& text) override;
  bool removeKey(const std::string& key) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  const std::filesystem::path file_;
};

}  // namespace platform
