/*
 * Chooses where keychain items are kept: each call tries the Secret Service first and, when
 * connect() yields no store, logs the reason it gave and returns a file store on the fallback
 * path.
 */
#include "platform/storage/KeychainStore.h"

#include "platform/core/Log.h"
#include "platform/storage/FileKeychainStore.h"
#include "platform/storage/SecretServiceKeychainStore.h"

namespace platform {

std::shared_ptr<KeychainStore> makeKeychainStore(const std::string& service,
                                                 const std::filesystem::path& fallback_file) {
  std::string reason;
  if (auto store = SecretServiceKeychainStore::connect(service, &reason)) return store;
  log(format("warning: KeychainStore: no Secret Service answers (%@); keeping items in %@",
             {reason, fallback_file.string()}));
  return std::make_shared<FileKeychainStore>(fallback_file);
}

}  // namespace platform
