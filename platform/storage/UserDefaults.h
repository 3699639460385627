// File: UserDefaults.h
//
// The app's standard user defaults: one property-list file per bundle
// identifier in the data folder. Values live in memory; synchronize()
// writes them to a temporary file, fsyncs it and renames it over the old
// one, so a crash at any moment leaves the old or the new file, never a
// torn one. A file that does not parse at start-up is moved aside with a
// ".corrupt" suffix, logged once, and treated as empty.
//
// A write fsyncs twice and can take tens of milliseconds, far more than a
// 60 Hz frame leaves the main thread. With Writes::kOffMainThread (the
// app's setting) synchronize() on the main thread takes the snapshot and
// hands it to the store's writer thread, which writes it as above; other
// threads still write before they return, and snapshots always reach the
// file in the order they were taken. The values are in memory for every
// reader at once; only a crash in the few milliseconds before the writer
// is done can lose them, and then the old file stays whole.
//
//   auto defaults = std::make_shared<platform::UserDefaults>(
//       file, platform::UserDefaults::Writes::kOffMainThread);
//
// Every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/Json.h"

namespace platform {

class UserDefaults {
 public:
  enum class Writes {
    // synchronize() writes the file before it returns, on every thread.
    kBeforeReturn,
    // On the main thread of the installed environment, synchronize() hands
    // the write to the writer thread; elsewhere as kBeforeReturn.
    kOffMainThread,
  };

  // Loads `file` when it exists.
  explicit UserDefaults(std::filesystem::path file, Writes writes = Writes::kBeforeReturn);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;
  // Finishes the writes handed to the writer, then writes changes that were
  // not synchronised yet, so none is lost.
  ~UserDefaults();

  // The stored value, or nullopt.
  [[nodiscard]] std::optional<Json> objectForKey(const std::string& key) const;
  // The stored value when it is a text; nullopt otherwise.
  [[nodiscard]] std::optional<std::string> stringForKey(const std::string& key) const;
  // A JSON null removes the entry. A value that a property list cannot hold
  // (a null nested inside, an unsigned integer past the signed 64-bit range)
  // is not stored: the entry stays as it was and a log line says so.
  void setObject(const std::string& key, Json value);
  void removeObjectForKey(const std::string& key);
  // Writes every value to the file (mode 0600) before it returns. False when
  // the write failed; the values stay in memory and the old file stays whole.
  // With Writes::kOffMainThread on the main thread: takes the snapshot,
  // hands it to the writer and returns true; a write that fails there is
  // logged, and the values are written again by the next synchronize() or
  // by the destructor.
  bool synchronize();
  // Waits until the writer has written every snapshot handed to it. False
  // when the last of them failed. Any thread.
  bool flush();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Snapshot {
    uint64_t generation = 0;
    Json values;
  };

  // Takes a snapshot of the values; clears the dirty mark.
  Snapshot takeSnapshot();
  // Writes `snapshot` unless a newer one has reached the file; marks the
  // values dirty again when the write fails. The caller holds write_mutex_.
  bool writeLocked(const Snapshot& snapshot);
  // Takes a snapshot and writes it on the calling thread.
  bool writeNow();
  void writerLoop();

  const std::filesystem::path file_;
  const Writes writes_;
  // Held across each write so that files reach the disk in the order their
  // snapshots were taken: a late rename of an older snapshot would
  // otherwise undo a newer one.
  std::mutex write_mutex_;
  uint64_t written_generation_ = 0;  // guarded by write_mutex_
  mutable std::mutex mutex_;
  Json values_ = Json::object();  // guarded by mutex_
  bool dirty_ = false;            // guarded by mutex_
  uint64_t generation_ = 0;       // guarded by mutex_: snapshots taken so far

  // The writer thread of Writes::kOffMainThread, started on first use.
  std::mutex writer_mutex_;
  std::condition_variable writer_wake_;
  std::optional<Snapshot> pending_;  // guarded by writer_mutex_: the newest handed over
  bool writing_ = false;             // guarded by writer_mutex_
  bool last_write_ok_ = true;        // guarded by writer_mutex_
  bool failure_logged_ = false;      // guarded by writer_mutex_
  bool stopping_ = false;            // guarded by writer_mutex_
  std::thread writer_;               // started under writer_mutex_
};

}  // namespace platform
