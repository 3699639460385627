/*
 * Turns a bundle folder into three JSON dictionaries and answers lookups on them and on the files
 * beside them. Bundle::load checks the folder, then requires Info.plist, then takes the two
 * optional files, and builds the object once all of that has succeeded, so a caller gets a
 * complete bundle or nullptr. After construction the dictionaries are handed out as const, and
 * file lookups go to the disk anew on every call.
 */
#include "platform/device/Bundle.h"

#include <utility>

#include "platform/core/TextForm.h"
#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

constexpr const char* kInfoFile = "Info.plist";
constexpr const char* kSettingsFile = "Settings.plist";
constexpr const char* kDeviceProfileFile = "Device.plist";

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// A missing optional file reads as an empty dictionary; one that is there
// but damaged is an error, since running on silently empty settings would
// hide the fault.
bool readOptionalDictionary(const std::filesystem::path& file, Json* out, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    *out = Json::object();
    return true;
  }
  auto dictionary = readPropertyListDictionary(file);
  if (!dictionary) {
    setError(error, "Bundle: " + file.string() + " cannot be read as a property-list dictionary");
    return false;
  }
  *out = std::move(*dictionary);
  return true;
}

}  // namespace

std::shared_ptr<Bundle> Bundle::load(const std::filesystem::path& folder, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    setError(error, "Bundle: no bundle folder at " + folder.string());
    return nullptr;
  }
  auto info = readPropertyListDictionary(folder / kInfoFile);
  if (!info) {
    setError(error, "Bundle: " + (folder / kInfoFile).string() +
                        " is missing or cannot be read as a property-list dictionary");
    return nullptr;
  }
  Json settings, device_profile;
  // The first failure stops the chain, so the error text names the file that really failed and a
  // later one cannot overwrite it.
  if (!readOptionalDictionary(folder / kSettingsFile, &settings, error) ||
      !readOptionalDictionary(folder / kDeviceProfileFile, &device_profile, error)) {
    return nullptr;
  }
  return std::make_shared<Bundle>(folder, std::move(*info), std::move(settings),
                                  std::move(device_profile));
}

// Tests can pass any JSON here, so a part that is not an object becomes an empty one, as the
// accessors promise.
Bundle::Bundle(std::filesystem::path folder, Json info, Json settings, Json device_profile)
    : path_(std::move(folder)),
      info_(info.is_object() ? std::move(info) : Json::object()),
      settings_(settings.is_object() ? std::move(settings) : Json::object()),
      device_profile_(device_profile.is_object() ? std::move(device_profile) : Json::object()) {}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
  return stringMember(info_, key);
}

// Joins the two parts with a dot: "config" and "json" look for "config.json", while an empty type
// takes the name as it stands.
std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name,
                                                             const std::string& type) const {
  std::string file_name = type.empty() ? name : name + "." + type;
  // Resources lie directly in the bundle folder; a name that would reach
  // elsewhere names no resource.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string::npos || file_name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  auto path = path_ / file_name;
  std::error_code ec;
  // A folder of that name is no resource, and the error_code form makes a failed check read as
  // absent instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::optional<std::string> Bundle::setting(const std::string& key) const {
  return stringMember(settings_, key);
}

}  // namespace platform
