/*
 * Keeps keychain items in memory in front of a slower backing store. Writes change the cache at
 * once and are queued for a worker thread, which applies them to the store in order; reads are
 * answered from the cache and go to the store only on a miss. One mutex guards the cache, the
 * queue and the flags, and one condition variable announces both new work and finished work. The
 * backing store is called without the lock.
 */
#include "platform/storage/CachedKeychainStore.h"

#include <utility>

#include "platform/core/Environment.h"
#include "platform/core/Log.h"

namespace platform {

namespace {

bool onMainThread() {
  // Without an Environment the answer is false, so writes then wait for their outcome.
  Environment* env = Environment::currentOrNull();
  return env && env->mainQueue().isMainThread();
}

}  // namespace

CachedKeychainStore::CachedKeychainStore(std::shared_ptr<KeychainStore> backing)
    : backing_(std::move(backing)) {
  worker_ = std::thread([this] { workerLoop(); });
}

CachedKeychainStore::~CachedKeychainStore() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();  // the worker empties the queue before it ends
}

std::optional<std::string> CachedKeychainStore::textForKey(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A cached nullopt is a hit too: the key is known to be absent and the store is not asked
    // again.
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  std::optional<std::string> read = backing_->textForKey(key);
  std::lock_guard<std::mutex> lock(mutex_);
  // A write made meanwhile is newer than what was read.
  return cache_.try_emplace(key, std::move(read)).first->second;
}

bool CachedKeychainStore::setText(const std::string& key, const std::string& text) {
  return write({Operation::Kind::kSet, key, text, nullptr}, text);
}

bool CachedKeychainStore::removeKey(const std::string& key) {
  return write({Operation::Kind::kRemove, key, {}, nullptr}, std::nullopt);
}

// On the main thread this returns true as soon as the write is queued, and a later failure shows
// only in the log and in flush(). Other threads block until the worker has the real result.
bool CachedKeychainStore::write(Operation operation, std::optional<std::string> cached) {
  const bool wait = !onMainThread();
  std::shared_ptr<std::optional<bool>> outcome;
  if (wait) outcome = operation.outcome = std::make_shared<std::optional<bool>>();
  std::unique_lock<std::mutex> lock(mutex_);
  // Cache and queue change under one lock, so the last value cached for a key is also the last one
  // written.
  cache_[operation.key] = std::move(cached);
  queue_.push_back(std::move(operation));
  changed_.notify_all();
  if (!wait) return true;
  changed_.wait(lock, [&] { return outcome->has_value(); });
  return **outcome;
}

void CachedKeychainStore::prefetch(std::vector<std::string> keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A key that is already cached is still read, but the worker then keeps the cached value.
  for (auto& key : keys) queue_.push_back({Operation::Kind::kRead, std::move(key), {}, nullptr});
  changed_.notify_all();
}

bool CachedKeychainStore::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: the worker removes an operation before carrying it out, and
  // working_ covers that gap.
  changed_.wait(lock, [this] { return queue_.empty() && !working_; });
  const bool ok = !failed_since_flush_;
  // Clearing the flag means a failure is reported by one flush() only.
  failed_since_flush_ = false;
  return ok;
}

void CachedKeychainStore::workerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    // Tests the queue and not stopping_, so writes still pending at destruction are carried out
    // first.
    if (queue_.empty()) return;  // stopping, nothing left
    Operation operation = std::move(queue_.front());
    queue_.pop_front();
    working_ = true;
    // Released during the store call, so cached reads and new writes need not wait for it.
    lock.unlock();
    bool ok = true;
    std::optional<std::string> read;
    switch (operation.kind) {
      case Operation::Kind::kRead:
        read = backing_->textForKey(operation.key);
        break;
      case Operation::Kind::kSet:
        ok = backing_->setText(operation.key, operation.text);
        break;
      case Operation::Kind::kRemove:
        ok = backing_->removeKey(operation.key);
        break;
    }
    if (!ok && !operation.outcome) {
      // Nobody waits for this outcome: say so. The key only; the text may
      // be a secret.
      log(format("KeychainStore: the item %@ could not be stored; it is kept for this run only",
                 {operation.key}));
    }
    lock.lock();
    if (operation.kind == Operation::Kind::kRead)
      cache_.try_emplace(operation.key, std::move(read));
    if (!ok) failed_since_flush_ = true;
    // Set under the lock before the notification, so the thread waiting in write() cannot miss it.
    if (operation.outcome) *operation.outcome = ok;
    working_ = false;
    changed_.notify_all();
  }
}

}  // namespace platform
