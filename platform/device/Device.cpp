/*
 * Answers device questions from the profile where it holds a usable value, else from the Linux
 * system, the environment or built-in defaults; the device UUID and the machine name have no
 * profile key. Values are checked for their JSON type first, and one of the wrong type reads as
 * missing. Identifiers that the profile does not give go through persistent(), which keeps them in
 * memory and in a file, so that later calls and later runs see the same text. Languages and
 * countries both come out of one locale-name parser.
 */
#include "platform/device/Device.h"

#include <sys/random.h>
#include <sys/utsname.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>

#include "platform/core/TextForm.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/AtomicFile.h"

namespace platform {

namespace {

constexpr const char* kScreenWidthKey = "ScreenWidth";
constexpr const char* kScreenHeightKey = "ScreenHeight";
constexpr const char* kScreenScaleKey = "ScreenScale";
constexpr const char* kSafeAreaTopKey = "SafeAreaTop";
constexpr const char* kSafeAreaLeftKey = "SafeAreaLeft";
constexpr const char* kSafeAreaBottomKey = "SafeAreaBottom";
constexpr const char* kSafeAreaRightKey = "SafeAreaRight";
constexpr const char* kIdfaKey = "IDFA";
constexpr const char* kIdfvKey = "IDFV";
constexpr const char* kNoIdfvKey = "NoIDFV";
constexpr const char* kPreferredLanguagesKey = "PreferredLanguages";
constexpr const char* kLocaleCountryKey = "LocaleCountry";
constexpr const char* kRefuseViewControllerKey = "RefuseViewController";
constexpr const char* kSystemVersionKey = "SystemVersion";

constexpr const char* kIdfaFile = "AdvertisingIdentifier";
constexpr const char* kIdfvFile = "VendorIdentifier";
constexpr const char* kDeviceUuidFile = "DeviceUUID";

constexpr const char* kDefaultLanguage = "en-US";

constexpr double kDefaultScreenWidth = 390;
constexpr double kDefaultScreenHeight = 844;
constexpr double kDefaultScreenScale = 3.0;
constexpr EdgeInsets kDefaultSafeArea{47, 0, 34, 0};

// A positive finite number from the profile, else `fallback`.
double positiveNumber(const Json& profile, const char* key, double fallback) {
  const Json* value = member(profile, key);
  if (!value || !value->is_number()) return fallback;
  double d = value->get<double>();
  return std::isfinite(d) && d > 0 ? d : fallback;
}

// Differs from positiveNumber in letting zero through, since an edge may need no inset; a negative
// or non-finite number still gives the fallback.
double insetNumber(const Json& profile, const char* key, double fallback) {
  const Json* value = member(profile, key);
  if (!value || !value->is_number()) return fallback;
  double d = value->get<double>();
  return std::isfinite(d) && d >= 0 ? d : fallback;
}

// Missing and non-boolean members read as false, so an integer 1 in the profile does not switch
// anything on.
bool boolMember(const Json& profile, const char* key) {
  const Json* value = member(profile, key);
  return value && value->is_boolean() && value->get<bool>();
}

// A variable set to the empty text counts as unset, so an empty LC_ALL lets the next name in the
// caller's list decide.
std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// getrandom may deliver fewer bytes than asked, so the loop goes on from the first unfilled
// position until the buffer is full or a real error occurs.
void randomBytes(uint8_t* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      // A signal interrupted the call before it gave any bytes; that is no failure, so it is tried
      // again.
      if (errno == EINTR) continue;
      break;
    }
    filled += static_cast<size_t>(n);
  }
  if (filled < size) {
    // getrandom is missing only on very old kernels; random_device reads the
    // same entropy through another door.
    std::random_device device;
    for (; filled < size; ++filled) out[filled] = static_cast<uint8_t>(device());
  }
}

// Dropping the four hyphens from the 36 characters leaves 32 hex digits, and the letters among
// them become lower case.
std::string lowerHexDeviceUUID() {
  std::string text = randomUUIDString();
  std::string out;
  for (char c : text) {
    if (c != '-') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// A stored identifier is taken when it has the form of a freshly made one:
// same length, hyphens in the same places, hex digits of the same case
// elsewhere. Anything else (a damaged or hand-edited file) is replaced.
bool sameShape(const std::string& stored, const std::string& fresh) {
  if (stored.size() != fresh.size()) return false;
  // The wanted letter case is learned from the fresh text. If that happens to hold digits alone,
  // neither flag is set and a stored text of either case passes.
  bool fresh_upper = false, fresh_lower = false;
  for (char f : fresh) {
    fresh_upper = fresh_upper || (f >= 'A' && f <= 'F');
    fresh_lower = fresh_lower || (f >= 'a' && f <= 'f');
  }
  for (size_t i = 0; i < fresh.size(); ++i) {
    char f = fresh[i], s = stored[i];
    if ((f == '-') != (s == '-')) return false;
    if (s == '-' || (s >= '0' && s <= '9')) continue;
    bool upper = s >= 'A' && s <= 'F', lower = s >= 'a' && s <= 'f';
    if ((!upper && !lower) || (upper && fresh_lower) || (lower && fresh_upper)) return false;
  }
  return true;
}

bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct LocaleParts {
  std::string language;
  std::string region;
};

// Cuts the codeset and modifier first, then splits at the first separator: "zh_CN.UTF-8" becomes
// "zh_CN", then "zh" and "CN". Only that first separator counts, so "zh_Hans_CN" leaves "Hans_CN"
// as the region, which fails the check below and rejects the whole name.
std::optional<LocaleParts> splitLocaleName(const std::string& name) {
  std::string base = name.substr(0, name.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
  size_t sep = base.find_first_of("_-");
  std::string language = base.substr(0, sep);
  std::string region = sep == std::string::npos ? "" : base.substr(sep + 1);
  if (language.size() < 2 || language.size() > 8) return std::nullopt;
  for (char& c : language) {
    if (!isAsciiAlpha(c)) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!region.empty()) {
    // A region is two letters, as in "CN", or three digits, as in "419".
    bool letters = region.size() == 2 && isAsciiAlpha(region[0]) && isAsciiAlpha(region[1]);
    bool digits = region.size() == 3 && std::isdigit(static_cast<unsigned char>(region[0])) &&
                  std::isdigit(static_cast<unsigned char>(region[1])) &&
                  std::isdigit(static_cast<unsigned char>(region[2]));
    if (!letters && !digits) return std::nullopt;
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return LocaleParts{std::move(language), std::move(region)};
}

// When uname fails, the zeroed structure makes its fields read as empty texts instead of
// indeterminate bytes.
utsname unameOrEmpty() {
  utsname names{};
  if (::uname(&names) != 0) names = utsname{};
  return names;
}

}  // namespace

// Two bytes carry fixed bits over the random ones: 0xFF in byte 6 becomes 0x4F, and 0xFF in byte 8
// becomes 0xBF. So the third group starts with 4 and the fourth with 8, 9, A or B.
std::string randomUUIDString() {
  uint8_t bytes[16];
  randomBytes(bytes, sizeof bytes);
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Bytes 0-3 give eight digits, the next three pairs four each and the last six bytes twelve,
    // which makes the 8-4-4-4-12 form.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

Device::Device(Json profile, std::filesystem::path data_directory)
    : profile_(profile.is_object() ? std::move(profile) : Json::object()),
      data_directory_(std::move(data_directory)) {}

// The lock covers the lookup, the read and the write together; otherwise two threads could each
// make a value and return different ones. `make` runs under this lock, so it must not call
// persistent() itself.
std::string Device::persistent(const std::string& file_name, std::string (*make)()) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = persisted_.find(file_name); it != persisted_.end()) return it->second;
  // Made even when a stored value exists, because it serves as the pattern that sameShape compares
  // the stored text with.
  std::string fresh = make();
  auto file = AppFolders::deviceDirectory(data_directory_) / file_name;
  if (auto stored = AtomicFile::read(file, 256)) {
    std::string text = *stored;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (sameShape(text, fresh)) {
      persisted_[file_name] = text;
      return text;
    }
  }
  // Not persisted when the folder cannot be written; the copy in memory
  // still keeps the value stable for this object's life.
  AtomicFile::write(file, fresh + "\n", 0600);
  persisted_[file_name] = fresh;
  return fresh;
}

std::string Device::advertisingIdentifier() {
  if (auto idfa = stringMember(profile_, kIdfaKey)) return *idfa;
  return persistent(kIdfaFile, &randomUUIDString);
}

std::optional<std::string> Device::vendorIdentifier() {
  // Tested before IDFV, so NoIDFV wins when the profile holds both.
  if (boolMember(profile_, kNoIdfvKey)) return std::nullopt;
  if (auto idfv = stringMember(profile_, kIdfvKey)) return *idfv;
  return persistent(kIdfvFile, &randomUUIDString);
}

std::string Device::deviceUUID() {
  return persistent(kDeviceUuidFile, &lowerHexDeviceUUID);
}

std::string Device::machineName() const {
  utsname names = unameOrEmpty();
  std::string machine(names.machine);
  return isValidUtf8(machine) ? machine : std::string();
}

std::string Device::systemVersion() const {
  if (auto version = stringMember(profile_, kSystemVersionKey)) return *version;
  utsname names = unameOrEmpty();
  return std::string(names.release);
}

Size Device::screenSize() const {
  return Size{positiveNumber(profile_, kScreenWidthKey, kDefaultScreenWidth),
              positiveNumber(profile_, kScreenHeightKey, kDefaultScreenHeight)};
}

double Device::screenScale() const {
  return positiveNumber(profile_, kScreenScaleKey, kDefaultScreenScale);
}

// Each edge falls back on its own: a profile that sets just SafeAreaTop to 20 gives 20, 0, 34, 0.
EdgeInsets Device::safeAreaInsets() const {
  return EdgeInsets{insetNumber(profile_, kSafeAreaTopKey, kDefaultSafeArea.top),
                    insetNumber(profile_, kSafeAreaLeftKey, kDefaultSafeArea.left),
                    insetNumber(profile_, kSafeAreaBottomKey, kDefaultSafeArea.bottom),
                    insetNumber(profile_, kSafeAreaRightKey, kDefaultSafeArea.right)};
}

bool Device::runtimeRefusesViewController() const {
  return boolMember(profile_, kRefuseViewControllerKey);
}

std::vector<std::string> Device::preferredLanguages() const {
  std::vector<std::string> languages;
  // Items that are not texts are skipped, and a list without any text falls through to the
  // environment as if the key were missing.
  if (const Json* listed = member(profile_, kPreferredLanguagesKey); listed && listed->is_array()) {
    for (const auto& item : *listed) {
      if (item.is_string()) languages.push_back(item.get<std::string>());
    }
    if (!languages.empty()) return languages;
  }
  // LANGUAGE is a colon-separated priority list, as gettext reads it.
  if (auto list = environmentText("LANGUAGE")) {
    size_t start = 0;
    // For "zh_CN:en", of size 8, start goes 0, 6, 9 and the loop ends. With a trailing colon start
    // equals the size once; substr then gives an empty text, which names no language.
    while (start <= list->size()) {
      size_t end = list->find(':', start);
      if (end == std::string::npos) end = list->size();
      if (auto tag = languageTagFromLocaleName(list->substr(start, end - start))) {
        bool seen = false;
        // Different locale names can give one tag, as "zh_CN.UTF-8" and "zh_CN" do; the first
        // place in the list is kept.
        for (const auto& l : languages) seen = seen || l == *tag;
        if (!seen) languages.push_back(*tag);
      }
      start = end + 1;
    }
    if (!languages.empty()) return languages;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto locale = environmentText(name)) {
      // The first one set decides, as in the C library; "C" means no language.
      if (auto tag = languageTagFromLocaleName(*locale)) return {*tag};
      break;
    }
  }
  return {kDefaultLanguage};
}

std::optional<std::string> Device::localeCountryCode() const {
  if (auto country = stringMember(profile_, kLocaleCountryKey)) return *country;
  for (const char* name : {"LC_ALL", "LANG"}) {
    // The first variable that is set decides even if it names no region: LC_ALL=C with
    // LANG=zh_CN.UTF-8 gives nullopt.
    if (auto locale = environmentText(name)) return countryFromLocaleName(*locale);
  }
  return std::nullopt;
}

std::optional<std::string> Device::languageTagFromLocaleName(const std::string& name) {
  auto parts = splitLocaleName(name);
  if (!parts) return std::nullopt;
  return parts->region.empty() ? parts->language : parts->language + "-" + parts->region;
}

std::optional<std::string> Device::countryFromLocaleName(const std::string& name) {
  auto parts = splitLocaleName(name);
  if (!parts || parts->region.empty()) return std::nullopt;
  return parts->region;
}

}  // namespace platform
