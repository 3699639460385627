// File: SecretServiceKeychainStore.h
//
// The keychain store on the Secret Service (libsecret, the desktop's
// keyring over D-Bus). Items are generic passwords of one schema with two
// attributes: "service" (the bundle identifier, "" when there is none) and
// "account" (the key); the secret is the text's UTF-8 bytes.
//
//   std::string reason;
//   auto store = platform::SecretServiceKeychainStore::connect("com.example.app", &reason);
//   if (!store) { /* no Secret Service answers: `reason` says why */ }
//
// Every member may be called from any thread; calls are serialised and each
// waits for the service's answer (at most the D-Bus call time-out).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/storage/KeychainStore.h"

namespace platform {

class SecretServiceKeychainStore : public KeychainStore {
 public:
  // nullptr, with a one-line reason in `error` (may be null), when no
  // Secret Service answers: no session bus, or the service does not open a
  // session or answer a lookup.
  static std::shared_ptr<SecretServiceKeychainStore> connect(const std::string& service,
                                                             std::string* error);

  explicit SecretServiceKeychainStore(std::string service);

  // Keys and service names must be UTF-8 (D-Bus carries no other text): a
  // key that is not reads as nullopt and cannot be set or removed.
  [[nodiscard]] std::optional<std::string> textForKey(const std::string& key) override;
  bool setText(const std::string& key, const std::string& text) override;
  bool removeKey(const std::string& key) override;

  const std::string& service() const { return service_; }

 private:
  const std::string service_;
  std::mutex mutex_;  // one call to the service at a time
};

}  // namespace platform
