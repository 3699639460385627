// File: UserDefaults.h
//
// The app's standard user defaults: one property-list file per bundle
// identifier in the data folder. Values live in memory; synchronize()
// writes them to a temporary file, fsyncs it and renames it over the old
// one, so a crash at any moment leaves the old or the new file, never a
// torn one. A file that does not parse at start-up is moved aside with a
// ".corrupt" suffix, logged once, and treated as empty.
//
// Every member may be called from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Json.h"

namespace platform {

class UserDefaults {
 public:
  // Loads `file` when it exists.
  explicit UserDefaults(std::filesystem::path file);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;
  // Writes changes that were not synchronised yet, so none is lost.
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
  bool synchronize();

  const std::filesystem::path& file() const { return file_; }

 private:
  const std::filesystem::path file_;
  // Held across a whole synchronize() so that files reach the disk in the
  // order their snapshots were taken: a late rename of an older snapshot
  // would otherwise undo a newer one.
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();  // guarded by mutex_
  bool dirty_ = false;            // guarded by mutex_
};

}  // namespace platform
