/*
 * Maps the data folder to the places where the app keeps its files. Each public function builds
 * its path and passes the folder through made(), which creates it on the way.
 */
#include "platform/storage/AppFolders.h"

#include <sys/stat.h>

namespace platform {

namespace {

std::filesystem::path made(std::filesystem::path folder) {
  // The overload with an error code does not throw, so callers get the path even when creation
  // failed.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::string fileNameForBundleId(const std::string& bundle_id) {
  std::string name;
  name.reserve(bundle_id.size() + 1);
  for (char c : bundle_id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-' || c == '_';
    name.push_back(plain ? c : '_');
  }
  // "a/b" has become "a_b" by now, and ".." becomes "_..".
  if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
  return name;
}

}  // namespace

std::filesystem::path AppFolders::userDefaultsFile(const std::filesystem::path& data,
                                                   const std::string& bundle_id) {
  return made(data / "Library" / "Preferences") / (fileNameForBundleId(bundle_id) + ".plist");
}

std::filesystem::path AppFolders::keychainFallbackFile(const std::filesystem::path& data) {
  // The chmod below runs on every call, so a folder that already exists with wider permissions is
  // narrowed too.
  auto folder = made(data / "Library" / "Keychain");
  ::chmod(folder.c_str(), 0700);
  return folder / "keychain.plist";
}

std::filesystem::path AppFolders::documentsDirectory(const std::filesystem::path& data) {
  return made(data / "Documents");
}

std::filesystem::path AppFolders::temporaryDirectory(const std::filesystem::path& data) {
  return made(data / "tmp");
}

std::filesystem::path AppFolders::deviceDirectory(const std::filesystem::path& data) {
  return made(data / "Library" / "Device");
}

}  // namespace platform
