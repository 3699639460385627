// File: CachedKeychainStore.h
//
// A keychain store in front of a slower one (the Secret Service answers a
// lookup in about 2 ms and a write in about 7 ms over D-Bus; the file store
// fsyncs every write). The SDK reads its device id for every request and
// stores the access token from a server answer, both on the main thread,
// which a 60 Hz frame loop shares. This store keeps what it has read or
// written in memory and does the writes on a thread of its own:
//
//  - textForKey() answers from memory once a key has been read or written
//    through this store; the first read of a key asks the backing store
//    (prefetch() does that ahead, off the calling thread).
//  - setText() and removeKey() change the memory at once, so every later
//    read in the process sees the change, and queue the write. On the main
//    thread of the installed environment they return true at once; a write
//    that fails later is logged (the key, never the text) and the value
//    stays in memory for this run. Elsewhere they wait for their write and
//    return its outcome. Writes reach the backing store in call order.
//
// It assumes that nothing else changes the backing items while it runs,
// as on the phone, where an app's keychain items are its own.
//
//   auto keychain = std::make_shared<platform::CachedKeychainStore>(
//       platform::makeKeychainStore(bundleID, fallbackFile));
//   keychain->prefetch({"TalvorDeviceKey20181112", "talvorAccessTokenKey20181113"});
//
// Every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage/KeychainStore.h"

namespace platform {

class CachedKeychainStore : public KeychainStore {
 public:
  // `backing` must not be null.
  explicit CachedKeychainStore(std::shared_ptr<KeychainStore> backing);
  CachedKeychainStore(const CachedKeychainStore&) = delete;
  CachedKeychainStore& operator=(const CachedKeychainStore&) = delete;
  // Finishes every queued write first.
  ~CachedKeychainStore() override;

  [[nodiscard]] std::optional<std::string> textForKey(const std::string& key) override;
  bool setText(const std::string& key, const std::string& text) override;
  bool removeKey(const std::string& key) override;

  // Reads `keys` from the backing store on the writer thread, so that a
  // later textForKey() answers from memory. Returns at once.
  void prefetch(std::vector<std::string> keys);
  // Waits until every queued write and read has been done. False when a
  // write done since the last flush() failed.
  bool flush();

  const std::shared_ptr<KeychainStore>& backing() const { return backing_; }

 private:
  struct Operation {
    enum class Kind { kRead, kSet, kRemove } kind;
    std::string key;
    std::string text;
    // Set by the worker when a caller waits for the outcome.
    std::shared_ptr<std::optional<bool>> outcome;
  };

  // Changes the memory and queues the write; waits for it off the main thread.
  bool write(Operation operation, std::optional<std::string> cached);
  void workerLoop();

  const std::shared_ptr<KeychainStore> backing_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // What this store knows: a text, or nullopt for "no item".
  std::map<std::string, std::optional<std::string>> cache_;  // guarded by mutex_
  std::deque<Operation> queue_;                              // guarded by mutex_
  bool working_ = false;             // guarded by mutex_: an operation is being done
  bool failed_since_flush_ = false;  // guarded by mutex_
  bool stopping_ = false;            // guarded by mutex_
  std::thread worker_;               // started in the constructor
};

}  // namespace platform
