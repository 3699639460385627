#include "platform/storage/FileKeychainStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "platform/core/Json.h"
#include "platform/core/Log.h"
#include "platform/core/TextForm.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr const char* kLockSuffix = ".lock";

// Holds an exclusive flock on `<file>.lock` for its lifetime. flock locks
// belong to the open file, so two threads of one process exclude each other
// as two processes do.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file) {
    std::filesystem::path lock_file = file;
    lock_file += kLockSuffix;
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void makeFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) return;
  std::filesystem::create_directories(folder, ec);
  if (!ec) ::chmod(folder.c_str(), kFolderMode);
}

// The items in the file, or an empty dictionary when there is none. A file
// that is there but is no property-list dictionary is moved aside here, so
// it is logged once: the next read finds no file.
Json readItems(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Json::object();
  auto bytes = AtomicFile::read(file);
  if (!bytes) {
    log(format("FileKeychainStore: cannot read %@", {file.string()}));
    return Json::object();
  }
  auto items = readPropertyList(*bytes);
  if (items && items->is_object()) return std::move(*items);
  auto aside = AtomicFile::moveAside(file);
  log(format("FileKeychainStore: %@ is not a property-list dictionary; moved to %@",
             {file.string(), aside ? aside->string() : std::string("(nowhere: rename failed)")}));
  return Json::object();
}

bool writeItems(const std::filesystem::path& file, const Json& items) {
  auto bytes = writePropertyList(items, PropertyListFormat::kBinary);
  return bytes && AtomicFile::write(file, *bytes, kFileMode);
}

}  // namespace

FileKeychainStore::FileKeychainStore(std::filesystem::path file) : file_(std::move(file)) {
  makeFolder(file_.parent_path());
}

std::optional<std::string> FileKeychainStore::textForKey(const std::string& key) {
  FileLock lock(file_);
  if (!lock.held()) return std::nullopt;
  Json items = readItems(file_);
  return stringMember(items, key);
}

bool FileKeychainStore::setText(const std::string& key, const std::string& text) {
  makeFolder(file_.parent_path());
  FileLock lock(file_);
  if (!lock.held()) return false;
  Json items = readItems(file_);
  items[key] = text;
  return writeItems(file_, items);
}

bool FileKeychainStore::removeKey(const std::string& key) {
  FileLock lock(file_);
  if (!lock.held()) return false;
  Json items = readItems(file_);
  if (items.erase(key) == 0) return true;
  return writeItems(file_, items);
}

}  // namespace platform
