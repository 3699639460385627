// File: KeychainStore.h
//
// The keychain store: generic-password items whose service is the app's
// bundle identifier (the empty text when there is none) and whose account
// is the key; a text is held as its UTF-8 bytes.
//
// makeKeychainStore() backs it with the Secret Service (libsecret) and falls
// back to a file store (mode 0600) in the data folder when no Secret
// Service answers, writing one warning log line.
//
// Every member may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class KeychainStore {
 public:
  virtual ~KeychainStore() = default;
  // The stored text, or nullopt when there is none or it cannot be read.
  [[nodiscard]] virtual std::optional<std::string> textForKey(const std::string& key) = 0;
  // Stores or replaces the item. False when it could not be stored.
  virtual bool setText(const std::string& key, const std::string& text) = 0;
  // Removes the item; true when none is left.
  virtual bool removeKey(const std::string& key) = 0;
};

// `service` is the bundle identifier; `fallback_file` is where the file
// store keeps its items when no Secret Service answers.
std::shared_ptr<KeychainStore> makeKeychainStore(const std::string& service,
                                                 const std::filesystem::path& fallback_file);

}  // namespace platform
