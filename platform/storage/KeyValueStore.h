// File: KeyValueStore.h
//
// The key-value storage package: a store is a folder holding an SQLite
// index ("manifest.sqlite"). A store of the file kind keeps each value in
// a file of its own under the folder's "data/" and only its name in the
// index; a store of the SQLite kind keeps the values in the index itself.
//
//   auto store = platform::KeyValueStore::open(documents / "QZASKOUP" / "xxikkjeys",
//                                              platform::KeyValueStore::Kind::kSQLite);
//   if (store) store->setData("productId", bytes);
//   auto back = store->dataForKey("productId");
//
// A store of the file kind keeps a value only when it comes with a file
// name: setData without one stores nothing there and returns false.
// File names are plain names inside the store (no "/", no NUL, not "." or
// ".."); any other is refused, so no key or name reaches outside the
// folder. Keys and values go into SQL as bound parameters only.
//
// Every member may be called from any thread (calls are serialised). A
// store object is one connection; several objects or processes on one
// folder are served by SQLite's own locking.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace platform {

class KeyValueStore {
 public:
  enum class Kind { kFile, kSQLite };

  // Makes the folder when missing. An index that is not an SQLite database
  // is moved aside with a ".corrupt" suffix (one log line) and started
  // anew. nullptr, with a one-line reason in `error` (may be null), when
  // the folder or index cannot be made.
  static std::shared_ptr<KeyValueStore> open(const std::filesystem::path& folder, Kind kind,
                                             std::string* error = nullptr);
  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  // Stores or replaces the value of `key`. The file kind writes `bytes` to
  // `file_name` (atomically) and requires one; the SQLite kind ignores it.
  // False when nothing was stored (no or a refused file name in the file
  // kind, a failed write); the earlier value then stays.
  bool setData(const std::string& key, std::string_view bytes,
               const std::optional<std::string>& file_name = std::nullopt);
  // The value of `key`, or nullopt when there is none (or its file is gone).
  // An empty value is present and empty.
  [[nodiscard]] std::optional<std::string> dataForKey(const std::string& key);
  // Removes the value and its file; true when none is left.
  bool removeDataForKey(const std::string& key);

  Kind kind() const { return kind_; }
  const std::filesystem::path& folder() const { return folder_; }

  // True for a name setData accepts as a value's file name.
  static bool isAcceptableFileName(const std::string& file_name);

 private:
  KeyValueStore(std::filesystem::path folder, Kind kind, sqlite3* db);

  const std::filesystem::path folder_;
  const Kind kind_;
  std::mutex mutex_;
  sqlite3* db_;  // guarded by mutex_
};

}  // namespace platform
