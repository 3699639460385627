#include "platform/storage/UserDefaults.h"

#include <utility>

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

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), values_(loadValues(file_)) {}

UserDefaults::~UserDefaults() {
  bool dirty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dirty = dirty_;
  }
  if (dirty) synchronize();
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
    removeObjectForKey(key);
    return;
  }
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

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> writing(write_mutex_);
  Json snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot = values_;
    dirty_ = false;
  }
  auto bytes = writePropertyList(snapshot, PropertyListFormat::kXml);
  bool ok = bytes && AtomicFile::write(file_, *bytes, kFileMode);
  if (!ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    dirty_ = true;
  }
  return ok;
}

}  // namespace platform
