// File: PlistFilesTarget.h
//
// The files the app reads at start-up may hold anything: left by an old
// version, torn by a crash, edited by hand. Input layout: one byte that
// picks the file (its value modulo 6), then the file's bytes.
//   0 Info.plist        Bundle::load must succeed exactly when the bytes are
//                       a property-list dictionary, and its entries read;
//   1 Settings.plist,
//   2 Device.plist      beside a sound Info.plist: the same, and every device
//                       fact reads from the profile without failing;
//   3 TalvorSDKParameter.plist
//                       configBasicParameter sets each value missing or as a
//                       text (the text itself when the entry is one) and an
//                       init request built from them answers once;
//   4 the user-defaults file
//   5 the file keychain  a dictionary loads as it stands, anything else is
//                       moved aside (".corrupt") and read as empty; a write
//                       then succeeds and what was there survives it, as
//                       read back from the file.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/core/Json.h"
#include "platform/core/TextForm.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/storage/FileKeychainStore.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/BasicParamete.h"
#include "sdk/StaticParamete.h"
#include "sdk/TalvorManager.h"
#include "sdk/VXInterface.h"

namespace talvor_fuzz {

// Values equal as JSON, NaN equal to NaN (a property list can hold one).
inline bool sameValue(const platform::Json& a, const platform::Json& b) {
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    return (std::isnan(x) && std::isnan(y)) || x == y;
  }
  if (a.type() != b.type()) return a == b;  // 1 and 1.0 stay equal, as for ==
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !sameValue(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!sameValue(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

class PlistFilesTarget {
 public:
  // Installs an environment (main thread) that lives as long as the target.
  PlistFilesTarget() : environment_(scratch_.path()) {
    std::filesystem::create_directories(folder());
  }

  // Empty when every property held; otherwise what broke.
  std::string run(std::string_view input) {
    ByteReader reader(input);
    const int kind = reader.byte() % 6;
    const std::string bytes = reader.rest();
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    std::filesystem::create_directories(folder(), ec);
    const std::optional<platform::Json> parsed = platform::readPropertyList(bytes);
    const bool dictionary = parsed && parsed->is_object();
    switch (kind) {
      case 0:
        return checkBundle("Info.plist", bytes, dictionary, parsed);
      case 1:
        return checkBundle("Settings.plist", bytes, dictionary, parsed);
      case 2:
        return checkBundle("Device.plist", bytes, dictionary, parsed);
      case 3:
        return checkParameters(bytes, dictionary, parsed);
      case 4:
        return checkUserDefaults(bytes, dictionary, parsed);
      default:
        return checkKeychain(bytes, dictionary, parsed);
    }
  }

 private:
  std::filesystem::path folder() const { return scratch_.path() / "files"; }

  void write(const std::string& name, std::string_view bytes) const {
    std::ofstream(folder() / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::string checkBundle(const std::string& name, const std::string& bytes, bool dictionary,
                          const std::optional<platform::Json>& parsed) {
    if (name != "Info.plist") {
      write("Info.plist",
            *platform::writePropertyList(fuzzInfo(), platform::PropertyListFormat::kXml));
    }
    write(name, bytes);
    std::string error;
    const auto bundle = platform::Bundle::load(folder(), &error);
    if (static_cast<bool>(bundle) != dictionary)
      return name + (bundle ? " loaded though it is no dictionary"
                            : " refused though a dictionary: " + error);
    if (!bundle) return {};
    if (name == "Info.plist") {
      if (!sameValue(bundle->infoDictionary(), *parsed))
        return "Info.plist entries changed on load";
      const auto id = bundle->bundleIdentifier();
      const auto* entry = platform::member(*parsed, "CFBundleIdentifier");
      if (id.has_value() != (entry && entry->is_string()))
        return "bundleIdentifier disagrees with the file";
    } else if (name == "Settings.plist") {
      if (!sameValue(bundle->settings(), *parsed)) return "Settings.plist entries changed on load";
      (void)bundle->setting("GameURL");
    } else {
      return checkDevice(bundle->deviceProfile());
    }
    return {};
  }

  std::string checkDevice(const platform::Json& profile) {
    platform::Device device(profile, folder());
    const platform::Size screen = device.screenSize();
    const double scale = device.screenScale();
    if (!(screen.width > 0 && screen.height > 0 && scale > 0) || !std::isfinite(screen.width) ||
        !std::isfinite(screen.height) || !std::isfinite(scale))
      return "the device profile gave a screen that is not positive and finite";
    const platform::EdgeInsets insets = device.safeAreaInsets();
    for (double inset : {insets.top, insets.left, insets.bottom, insets.right}) {
      if (!std::isfinite(inset)) return "the device profile gave an inset that is not finite";
    }
    // The identifiers and languages are the profile's own texts, whatever
    // bytes they hold; they must only read.
    (void)device.advertisingIdentifier();
    (void)device.vendorIdentifier();
    (void)device.preferredLanguages();
    (void)device.localeCountryCode();
    (void)device.systemVersion();
    (void)device.runtimeRefusesViewController();
    return {};
  }

  std::string checkParameters(const std::string& bytes, bool dictionary,
                              const std::optional<platform::Json>& parsed) {
    // A bundle whose resources are the scratch files.
    environment_.env().set<platform::Bundle>(std::make_shared<platform::Bundle>(
        folder(), fuzzInfo(), fuzzSettings(), platform::Json::object()));
    write("TalvorSDKParameter.plist", bytes);
    talvor::TalvorManager::manager()->configBasicParameter();
    auto parameters = talvor::StaticParamete::manager();
    const struct {
      const char* key;
      std::optional<std::string> value;
    } values[] = {{"appID", parameters->appID()},
                  {"cchID", parameters->cchID()},
                  {"mdID", parameters->mdID()},
                  {"sdkVersion", parameters->sdkVersion()}};
    for (const auto& v : values) {
      const platform::Json* entry = dictionary ? platform::member(*parsed, v.key) : nullptr;
      if (v.value.has_value() != (entry != nullptr))
        return std::string("parameter ") + v.key + " set without its entry, or missing with it";
      if (entry && entry->is_string() && *v.value != entry->get<std::string>())
        return std::string("parameter ") + v.key + " is not the file's text";
    }
    int calls = 0;
    talvor::VXInterface::manager()->SDKRegister(
        [&calls](bool, const std::optional<std::string>&) { ++calls; });
    auto& queue = environment_.env().mainQueue();
    for (int round = 0; round < 8; ++round) {
      queue.runUntilIdle();
      auto next = environment_.transport->takeNext();
      if (!next) break;
      next->completion(std::nullopt, platform::HttpError{"NSURLErrorDomain", -1004, "refused"});
    }
    queue.runUntilIdle();
    if (calls != 1)
      return "init with these parameters answered " + std::to_string(calls) + " times";
    return {};
  }

  // What a store must do with a file at start-up; `reads` gives the store's
  // view of a key, `store` writes one entry and `reread` reads the file anew.
  std::string checkStoreFile(const std::string& what, const std::filesystem::path& file,
                             bool dictionary, const std::optional<platform::Json>& parsed,
                             bool moved_aside, bool stored,
                             const std::optional<platform::Json>& reread) {
    if (dictionary == moved_aside)
      return what + (dictionary ? ": a dictionary file was moved aside"
                                : ": a damaged file stayed in place");
    if (!stored) return what + ": writing an entry failed after this file";
    if (!reread || !reread->is_object()) return what + ": the written file does not read back";
    platform::Json expected = dictionary ? *parsed : platform::Json::object();
    expected[kProbeKey] = kProbeValue;
    if (!sameValue(*reread, expected))
      return what + ": entries were lost or changed by a write (" + file.filename().string() + ")";
    return {};
  }

  std::string checkUserDefaults(const std::string& bytes, bool dictionary,
                                const std::optional<platform::Json>& parsed) {
    write("defaults.plist", bytes);
    const auto file = folder() / "defaults.plist";
    bool stored = false;
    {
      platform::UserDefaults defaults(file);
      if (dictionary) {
        for (auto it = parsed->begin(); it != parsed->end(); ++it) {
          const auto value = defaults.objectForKey(it.key());
          if (!value || !sameValue(*value, *it))
            return "user defaults changed the entry " + shown(it.key());
        }
      } else if (defaults.objectForKey(kProbeKey)) {
        return "user defaults read entries from a damaged file";
      }
      defaults.setObject(kProbeKey, kProbeValue);
      stored = defaults.synchronize();
    }
    std::error_code ec;
    const bool aside = std::filesystem::exists(folder() / "defaults.plist.corrupt", ec);
    return checkStoreFile("user defaults", file, dictionary, parsed, aside, stored,
                          platform::readPropertyListFile(file));
  }

  std::string checkKeychain(const std::string& bytes, bool dictionary,
                            const std::optional<platform::Json>& parsed) {
    write("keychain.plist", bytes);
    const auto file = folder() / "keychain.plist";
    platform::FileKeychainStore keychain(file);
    const auto device = keychain.textForKey(talvor::kTalvorDeviceKey);
    const platform::Json* entry =
        dictionary ? platform::member(*parsed, talvor::kTalvorDeviceKey) : nullptr;
    const bool text = entry && entry->is_string();
    if (device.has_value() != text || (text && *device != entry->get<std::string>()))
      return "the file keychain misread its device id";
    const bool stored = keychain.setText(kProbeKey, kProbeValue);
    std::error_code ec;
    const bool aside = std::filesystem::exists(folder() / "keychain.plist.corrupt", ec);
    return checkStoreFile("file keychain", file, dictionary, parsed, aside, stored,
                          platform::readPropertyListFile(file));
  }

  static constexpr const char* kProbeKey = "talvorFuzzProbe";
  static constexpr const char* kProbeValue = "written after start-up";

  ScratchFolder scratch_;
  FuzzEnvironment environment_;
};

}  // namespace talvor_fuzz
