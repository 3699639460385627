/*
 * Keeps values by key in a folder, with one SQLite row per key that holds either the value itself
 * or the name of a file under the data folder. open() makes the folder and the index, replacing a
 * damaged index once, and the store then owns that connection until it is destroyed. Reads, writes
 * and removals hold mutex_ while they use the connection and the file, because row and file do not
 * change in one transaction.
 */
#include "platform/storage/KeyValueStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "platform/core/Log.h"
#include "platform/storage/AtomicFile.h"

namespace platform {

namespace {

constexpr const char* kIndexFile = "manifest.sqlite";
constexpr const char* kDataFolder = "data";
constexpr mode_t kValueFileMode = 0600;
// How long a statement waits for a lock held by another connection before it gives up. During a
// call on the store mutex_ stays held, so other callers of that store wait too.
constexpr int kBusyTimeoutMs = 2000;
constexpr size_t kMaxFileNameBytes = 255;

// Fixed statements; every input travels as a bound parameter.
constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE IF NOT EXISTS items ("
    "  key BLOB PRIMARY KEY NOT NULL,"
    "  filename TEXT,"
    "  inline_data BLOB,"
    "  size INTEGER NOT NULL,"
    "  modified INTEGER NOT NULL);";
constexpr const char* kSelectItem = "SELECT filename, inline_data FROM items WHERE key = ?1;";
constexpr const char* kSelectFileName = "SELECT filename FROM items WHERE key = ?1;";
constexpr const char* kUpsertItem =
    "INSERT INTO items (key, filename, inline_data, size, modified) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key) DO UPDATE SET filename = excluded.filename, "
    "inline_data = excluded.inline_data, size = excluded.size, modified = excluded.modified;";
constexpr const char* kDeleteItem = "DELETE FROM items WHERE key = ?1;";

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  // Blobs keep every byte (keys may hold NUL); a non-null pointer with
  // length 0 binds the empty blob rather than NULL.
  bool bindBlob(int index, std::string_view bytes) {
    return sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                               SQLITE_TRANSIENT) == SQLITE_OK;
  }
  // nullopt becomes SQL NULL, which in the filename column marks a value held in the row itself.
  bool bindText(int index, const std::optional<std::string>& text) {
    if (!text) return sqlite3_bind_null(stmt_, index) == SQLITE_OK;
    return sqlite3_bind_text64(stmt_, index, text->data(), text->size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8) == SQLITE_OK;
  }
  bool bindInt(int index, int64_t value) {
    return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
  }
  std::optional<std::string> columnText(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    // The text is fetched before its length, since fetching may convert the column and change the
    // byte count.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::optional<std::string> columnBlob(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    // SQLite gives a null pointer for a blob of length 0; NULL was ruled out above, so this is a
    // present, empty value.
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return std::string(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Opens the index and creates its table; on failure returns nullptr with the SQLite code in
// `code`. A file that is no database is usually noticed only when the schema runs, not by the open
// call. The connection goes without SQLite's own mutex because the store serialises its calls.
sqlite3* openIndex(const std::filesystem::path& file, int* code) {
  sqlite3* db = nullptr;
  *code = sqlite3_open_v2(
      file.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  if (*code == SQLITE_OK) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    *code = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  }
  if (*code != SQLITE_OK) {
    // A failed open can still hand out a connection, so it is closed here too; closing null does
    // nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

// The stored file name of `key`, when its row names one.
std::optional<std::string> storedFileName(sqlite3* db, const std::string& key) {
  Statement select(db, kSelectFileName);
  if (!select.ok() || !select.bindBlob(1, key)) return std::nullopt;
  if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
  return select.columnText(0);
}

}  // namespace

bool KeyValueStore::isAcceptableFileName(const std::string& file_name) {
  return !file_name.empty() && file_name.size() <= kMaxFileNameBytes && file_name != "." &&
         file_name != ".." && file_name.find('/') == std::string::npos &&
         file_name.find('\0') == std::string::npos;
}

std::shared_ptr<KeyValueStore> KeyValueStore::open(const std::filesystem::path& folder, Kind kind,
                                                   std::string* error) {
  auto fail = [error](std::string reason) -> std::shared_ptr<KeyValueStore> {
    if (error) *error = std::move(reason);
    return nullptr;
  };
  std::error_code ec;
  std::filesystem::create_directories(folder / kDataFolder, ec);
  if (ec) return fail("KeyValueStore: cannot make " + folder.string() + ": " + ec.message());

  auto index = folder / kIndexFile;
  int code = SQLITE_OK;
  sqlite3* db = openIndex(index, &code);
  // Only these two codes lead to a fresh index; one that is busy or cannot be opened stays where
  // it is and is reported below.
  if (!db && (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)) {
    // The index only finds values; a damaged one is kept aside and the store starts over.
    for (const char* suffix : {"-wal", "-shm"}) {
      // SQLite finds these side files by name, so left behind they would be paired with the new
      // index.
      std::filesystem::path side = index;
      side += suffix;
      std::filesystem::remove(side, ec);
    }
    auto aside = AtomicFile::moveAside(index);
    log(format(
        "KeyValueStore: %@ is not an SQLite database; moved to %@",
        {index.string(), aside ? aside->string() : std::string("(nowhere: rename failed)")}));
    db = openIndex(index, &code);
  }
  if (!db)
    return fail("KeyValueStore: cannot open " + index.string() + ": " + sqlite3_errstr(code));
  // The constructor is private, which rules out make_shared; the new store takes over db.
  return std::shared_ptr<KeyValueStore>(new KeyValueStore(folder, kind, db));
}

KeyValueStore::KeyValueStore(std::filesystem::path folder, Kind kind, sqlite3* db)
    : folder_(std::move(folder)), kind_(kind), db_(db) {}

KeyValueStore::~KeyValueStore() {
  sqlite3_close_v2(db_);
}

bool KeyValueStore::setData(const std::string& key, std::string_view bytes,
                            const std::optional<std::string>& file_name) {
  std::optional<std::string> stored_name;
  if (kind_ == Kind::kFile) {
    if (!file_name || !isAcceptableFileName(*file_name)) return false;
    stored_name = *file_name;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto data_folder = folder_ / kDataFolder;
  // Read before the upsert, which overwrites the old name.
  auto previous = storedFileName(db_, key);
  // The file first: a crash in between leaves at most a file that no row names.
  if (stored_name && !AtomicFile::write(data_folder / *stored_name, bytes, kValueFileMode)) {
    return false;
  }
  Statement upsert(db_, kUpsertItem);
  // For 3 bytes and the name "a.bin", the file kind stores filename a.bin, inline_data NULL and
  // size 3; the SQLite kind stores filename NULL, the bytes in inline_data and size 3.
  bool ok =
      upsert.ok() && upsert.bindBlob(1, key) && upsert.bindText(2, stored_name) &&
      (stored_name ? sqlite3_bind_null(upsert.get(), 3) == SQLITE_OK : upsert.bindBlob(3, bytes)) &&
      upsert.bindInt(4, static_cast<int64_t>(bytes.size())) && upsert.bindInt(5, nowSeconds()) &&
      sqlite3_step(upsert.get()) == SQLITE_DONE;
  if (!ok) return false;
  // A key moving from "a.bin" to "b.bin" drops a.bin; under an unchanged name the file already
  // holds the new value and must stay.
  if (previous && previous != stored_name && isAcceptableFileName(*previous)) {
    std::error_code ignored;
    std::filesystem::remove(data_folder / *previous, ignored);
  }
  return true;
}

std::optional<std::string> KeyValueStore::dataForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement select(db_, kSelectItem);
  if (!select.ok() || !select.bindBlob(1, key)) return std::nullopt;
  if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
  auto name = select.columnText(0);
  // The row decides where the value is, not kind_, so a folder reopened with the other kind still
  // yields its old values.
  if (!name) return select.columnBlob(1);
  // The index is a file on disk too: a name in it that would leave the
  // folder is not followed.
  if (!isAcceptableFileName(*name)) return std::nullopt;
  return AtomicFile::read(folder_ / kDataFolder / *name);
}

bool KeyValueStore::removeDataForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto name = storedFileName(db_, key);
  Statement remove(db_, kDeleteItem);
  // Deleting an absent key also ends in SQLITE_DONE, so it counts as success.
  if (!remove.ok() || !remove.bindBlob(1, key) || sqlite3_step(remove.get()) != SQLITE_DONE) {
    return false;
  }
  // The file goes only after the row, so a failed delete leaves both in place. An error here is
  // ignored, as this key's row no longer leads to the file.
  if (name && isAcceptableFileName(*name)) {
    std::error_code ignored;
    std::filesystem::remove(folder_ / kDataFolder / *name, ignored);
  }
  return true;
}

}  // namespace platform
