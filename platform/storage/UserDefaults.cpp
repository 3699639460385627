/*
 * Keeps the defaults as a JSON object in memory and writes whole snapshots of it as an XML
 * property list. Snapshots are numbered, so one that comes late is dropped when a newer one is
 * already in the file. Writes run on the calling thread or, when the main thread asks in the
 * off-main mode, on one writer thread fed through a single slot. mutex_ covers the values,
 * write_mutex_ the file and writer_mutex_ the hand-over; write_mutex_ is taken before mutex_, and
 * writer_mutex_ is held together with neither.
 */
#include "platform/storage/UserDefaults.h"

#include <utility>

#include "platform/core/Environment.h"
#include "platform/core/Log.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/PlistNode.h"
#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

constexpr mode_t kFileMode = 0600;

// Reads the defaults at start-up. A file that is not a property-list
// dictionary (torn by an old crash, or garbage) would fail every later
// read the same way: it is moved aside once and the app starts empty.
Json loadValues(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file is an ordinary first start and is not logged. With ec passed, a failing check
  // reads as false instead of throwing.
  if (!std::filesystem::exists(file, ec)) return Json::object();
  auto bytes = AtomicFile::read(file);
  if (!bytes) {
    log(format("UserDefaults: cannot read %@; starting empty", {file.string()}));
    return Json::object();
  }
  auto values = readPropertyList(*bytes);
  if (values && values->is_object()) return std::move(*values);
  auto aside = AtomicFile::moveAside(file);
  log(format("UserDefaults: %@ is not a property-list dictionary; moved to %@",
             {file.string(), aside ? aside->string() : std::string("(nowhere: rename failed)")}));
  return Json::object();
}

// False when no environment is installed, so synchronize() then writes on the calling thread.
bool onMainThread() {
  Environment* env = Environment::currentOrNull();
  return env && env->mainQueue().isMainThread();
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file, Writes writes)
    : file_(std::move(file)), writes_(writes), values_(loadValues(file_)) {}

UserDefaults::~UserDefaults() {
  {
    std::unique_lock<std::mutex> lock(writer_mutex_);
    writer_wake_.wait(lock, [this] { return !pending_ && !writing_; });
    stopping_ = true;
  }
  writer_wake_.notify_all();
  // The lock is released by now: the writer needs it to see stopping_ and leave its loop.
  if (writer_.joinable()) writer_.join();
  bool dirty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read after the join, so a write that failed on the writer thread is seen here and tried once
    // more.
    dirty = dirty_;
  }
  if (dirty) writeNow();  // on this thread: the writer has stopped
}

std::optional<Json> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void UserDefaults::setObject(const std::string& key, Json value) {
  if (value.is_null()) {
    // Called before mutex_ is taken, because it locks that non-recursive mutex itself.
    removeObjectForKey(key);
    return;
  }
  // The node is built only as a test and dropped. One unwritable value in values_ would make each
  // later write of the whole object fail.
  if (!PlistNode::fromJson(value, PlistNode::Nulls::kRefuse)) {
    log(format("UserDefaults: the value for %@ is not a property list; not stored", {key}));
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = std::move(value);
  dirty_ = true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (values_.erase(key) > 0) dirty_ = true;
}

UserDefaults::Snapshot UserDefaults::takeSnapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Mark, number and copy change under one lock, so a later setObject() sets dirty_ again for the
  // next snapshot. Numbers start at 1, above the initial written_generation_ of 0.
  dirty_ = false;
  return Snapshot{++generation_, values_};
}

bool UserDefaults::writeLocked(const Snapshot& snapshot) {
  // If snapshot 4 waits for the writer while another thread writes 5, the writer finds 4 <= 5 and
  // leaves the file alone.
  if (snapshot.generation <= written_generation_) return true;  // a newer one is there
  auto bytes = writePropertyList(snapshot.values, PropertyListFormat::kXml);
  const bool ok = bytes && AtomicFile::write(file_, *bytes, kFileMode);
  if (ok) {
    written_generation_ = snapshot.generation;
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    dirty_ = true;
  }
  return ok;
}

bool UserDefaults::synchronize() {
  if (writes_ == Writes::kOffMainThread && onMainThread()) {
    Snapshot snapshot = takeSnapshot();
    {
      std::lock_guard<std::mutex> lock(writer_mutex_);
      pending_ = std::move(snapshot);  // an older one still waiting is superseded
      if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
    }
    writer_wake_.notify_all();
    return true;
  }
  return writeNow();
}

bool UserDefaults::writeNow() {
  // The snapshot is taken under the write lock, so no older snapshot can
  // be written after it.
  std::lock_guard<std::mutex> writing(write_mutex_);
  return writeLocked(takeSnapshot());
}

bool UserDefaults::flush() {
  std::unique_lock<std::mutex> lock(writer_mutex_);
  // Both tests are needed: the slot empties as soon as the writer takes the snapshot, while
  // writing_ stays set until the result is stored.
  writer_wake_.wait(lock, [this] { return !pending_ && !writing_; });
  return last_write_ok_;
}

void UserDefaults::writerLoop() {
  std::unique_lock<std::mutex> lock(writer_mutex_);
  for (;;) {
    writer_wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (!pending_) return;  // stopping, nothing left
    Snapshot snapshot = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    // Unlocked during the slow write, so the main thread can put a newer snapshot in the slot
    // without waiting for the disk.
    lock.unlock();
    bool ok;
    {
      std::lock_guard<std::mutex> writing(write_mutex_);
      ok = writeLocked(snapshot);
    }
    lock.lock();
    writing_ = false;
    last_write_ok_ = ok;
    // Only the first failure of a run is logged: fail, fail, success, fail gives two lines.
    if (!ok && !failure_logged_) {
      log(
          format("UserDefaults: cannot write %@; the values stay in memory and are written "
                 "again with the next change",
                 {file_.string()}));
    }
    failure_logged_ = !ok;
    writer_wake_.notify_all();
  }
}

}  // namespace platform
