/*
 * Checks where a Device takes its values from: the profile first, then identifiers kept in the
 * data folder, the locale environment variables or built-in phone defaults. Separate Device
 * objects on one data folder stand for separate launches, which shows what is stored on disk. The
 * locale cases change variables of the whole process, so a scoped helper restores them after each
 * case.
 */
#include "platform/device/Device.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/storage/AppFolders.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::Device;
using platform::Json;

// regex_match must cover the whole text, so extra characters before or after the 8-4-4-4-12 groups
// fail, as do lower-case digits.
bool isUpperUUID(const std::string& text) {
  return std::regex_match(
      text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
}

// Sets the locale variables for one case and puts the old ones back.
class ScopedLocaleEnvironment {
 public:
  // The arguments follow the order of kNames; a null argument removes that variable for the case.
  ScopedLocaleEnvironment(const char* language, const char* lc_all, const char* lc_messages,
                          const char* lang) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      // The text is copied because the pointer from getenv may become invalid once the variable is
      // changed below. An unset variable is kept as nullopt, apart from one that is set but empty.
      saved_.emplace_back(old ? std::optional<std::string>(old) : std::nullopt);
    }
    set("LANGUAGE", language);
    set("LC_ALL", lc_all);
    set("LC_MESSAGES", lc_messages);
    set("LANG", lang);
  }
  ~ScopedLocaleEnvironment() {
    for (size_t i = 0; i < std::size(kNames); ++i)
      set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  // Null means unset; otherwise the last argument of setenv makes it overwrite a value already
  // there.
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // The position in this list is also the index into saved_, so the constructor and destructor
  // must walk it in the same order.
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

class DeviceTest : public ::testing::Test {
 protected:
  talvor_test::TestEnvironment env_;
};

TEST_F(DeviceTest, IdentifiersAreMadeOncePerDataFolder) {
  Device device(Json::object(), env_.dataDirectory());
  std::string idfa = device.advertisingIdentifier();
  EXPECT_TRUE(isUpperUUID(idfa)) << idfa;
  EXPECT_EQ(device.advertisingIdentifier(), idfa);
  auto idfv = device.vendorIdentifier();
  ASSERT_TRUE(idfv);
  EXPECT_TRUE(isUpperUUID(*idfv)) << *idfv;
  EXPECT_NE(*idfv, idfa);
  std::string uuid = device.deviceUUID();
  // Unlike the two identifiers above, this one is 32 lower-case hex digits without dashes.
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{32}"))) << uuid;

  // A later launch on the same data folder: the same values.
  Device later(Json::object(), env_.dataDirectory());
  EXPECT_EQ(later.advertisingIdentifier(), idfa);
  EXPECT_EQ(later.vendorIdentifier(), idfv);
  EXPECT_EQ(later.deviceUUID(), uuid);

  // Another data folder is another device.
  Device other(Json::object(), env_.scratch("other-device"));
  EXPECT_NE(other.advertisingIdentifier(), idfa);
  EXPECT_NE(other.deviceUUID(), uuid);
}

TEST_F(DeviceTest, ADamagedIdentifierFileIsReplacedByAWellFormedValue) {
  auto file = platform::AppFolders::deviceDirectory(env_.dataDirectory()) / "DeviceUUID";
  // Written before the Device exists, so its first read meets the damaged text.
  std::ofstream(file) << "not-a-uuid";
  Device device(Json::object(), env_.dataDirectory());
  std::string uuid = device.deviceUUID();
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{32}"))) << uuid;
  // A second Device gets the same value, which shows that the replacement was stored and not just
  // made up for one object.
  EXPECT_EQ(Device(Json::object(), env_.dataDirectory()).deviceUUID(), uuid);
}

TEST_F(DeviceTest, ProfileValuesWin) {
  // Sizes are given both as integers and as doubles, and either kind must be accepted. In the
  // language list the number 7 is skipped, and the texts around it keep their order.
  Json profile = {{"IDFA", "00000000-0000-0000-0000-000000000000"},
                  {"IDFV", "11111111-2222-3333-4444-555555555555"},
                  {"SystemVersion", "12.4"},
                  {"ScreenWidth", 375},
                  {"ScreenHeight", 667.0},
                  {"ScreenScale", 2},
                  {"SafeAreaTop", 20},
                  {"SafeAreaBottom", 0},
                  {"RefuseViewController", true},
                  {"PreferredLanguages", Json::array({"zh-Hans-CN", 7, "en"})},
                  {"LocaleCountry", "CN"}};
  Device device(profile, env_.dataDirectory());
  EXPECT_EQ(device.advertisingIdentifier(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(device.vendorIdentifier(), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(device.systemVersion(), "12.4");
  EXPECT_EQ(device.screenSize().width, 375);
  EXPECT_EQ(device.screenSize().height, 667);
  EXPECT_EQ(device.screenScale(), 2.0);
  auto insets = device.safeAreaInsets();
  EXPECT_EQ(insets.top, 20);
  EXPECT_EQ(insets.bottom, 0);
  EXPECT_TRUE(device.runtimeRefusesViewController());
  EXPECT_EQ(device.preferredLanguages(), (std::vector<std::string>{"zh-Hans-CN", "en"}));
  EXPECT_EQ(device.localeCountryCode(), "CN");
  // Nothing was made on disk for values the profile gave.
  EXPECT_FALSE(std::filesystem::exists(platform::AppFolders::deviceDirectory(env_.dataDirectory()) /
                                       "AdvertisingIdentifier"));
}

TEST_F(DeviceTest, NoIdfvMakesTheVendorIdentifierAbsent) {
  // The flag beats an explicit IDFV in the same profile.
  Device device(Json{{"NoIDFV", true}, {"IDFV", "11111111-2222-3333-4444-555555555555"}},
                env_.dataDirectory());
  EXPECT_FALSE(device.vendorIdentifier());
}

TEST_F(DeviceTest, DefaultsAreThoseOfThePhone) {
  // Values of the wrong kind or out of range count as absent.
  Device device(Json{{"ScreenWidth", "wide"},
                     {"ScreenScale", -1},
                     {"SafeAreaTop", "x"},
                     {"RefuseViewController", "yes"},
                     {"SystemVersion", 12}},
                env_.dataDirectory());
  // The text "wide" is refused for the width and the height is not given, so both fall back to 390
  // x 844. Likewise -1 is no valid scale, "yes" is no boolean and the number 12 is no version
  // text.
  EXPECT_EQ(device.screenSize().width, 390);
  EXPECT_EQ(device.screenSize().height, 844);
  EXPECT_EQ(device.screenScale(), 3.0);
  auto insets = device.safeAreaInsets();
  EXPECT_EQ(insets.top, 47);
  EXPECT_EQ(insets.left, 0);
  EXPECT_EQ(insets.bottom, 34);
  EXPECT_EQ(insets.right, 0);
  EXPECT_FALSE(device.runtimeRefusesViewController());
  EXPECT_FALSE(device.systemVersion().empty());  // the kernel release
  EXPECT_FALSE(device.machineName().empty());
}

// The encoding and modifier are cut off first, then the parts are normalized: "sr_RS.UTF-8@latin"
// becomes "sr_RS" and then "sr-RS", and "pt-br" gets an upper-case region. A region is two letters
// or three digits, so "419" passes while "USA" makes the whole name invalid, language included.
TEST(DeviceLocale, LocaleNamesBecomeLanguageTags) {
  const struct {
    const char* name;
    std::optional<std::string> tag;
    std::optional<std::string> country;
  } cases[] = {
      {"zh_CN.UTF-8", "zh-CN", "CN"},
      {"en_US", "en-US", "US"},
      {"en", "en", std::nullopt},
      {"de_DE@euro", "de-DE", "DE"},
      {"sr_RS.UTF-8@latin", "sr-RS", "RS"},
      {"es_419", "es-419", "419"},
      {"pt-br", "pt-BR", "BR"},
      {"C", std::nullopt, std::nullopt},
      {"C.UTF-8", std::nullopt, std::nullopt},
      {"POSIX", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"x", std::nullopt, std::nullopt},
      {"en_USA", std::nullopt, std::nullopt},
      {"../../etc", std::nullopt, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Device::languageTagFromLocaleName(tc.name), tc.tag);
    EXPECT_EQ(Device::countryFromLocaleName(tc.name), tc.country);
  }
}

// For languages, LANGUAGE comes first, then LC_ALL, LC_MESSAGES and LANG. The country skips
// LANGUAGE and LC_MESSAGES, which is why the French case still reports DE. In the LANGUAGE list
// "C" and the repeated zh_TW are dropped, and a list with nothing usable falls through to the next
// variable. LC_ALL set to POSIX does not fall through: it hides LANG and gives the default en-US
// with no country.
TEST(DeviceLocale, TheEnvironmentGivesLanguagesAndCountry) {
  talvor_test::TestEnvironment env;
  const struct {
    const char *language, *lc_all, *lc_messages, *lang;
    std::vector<std::string> languages;
    std::optional<std::string> country;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {"en-US"}, std::nullopt},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", {"zh-CN"}, "CN"},
      {nullptr, nullptr, nullptr, "C", {"en-US"}, std::nullopt},
      {nullptr, "POSIX", nullptr, "zh_CN.UTF-8", {"en-US"}, std::nullopt},
      {nullptr, "ja_JP.UTF-8", nullptr, "zh_CN.UTF-8", {"ja-JP"}, "JP"},
      {nullptr, nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", {"fr-FR"}, "DE"},
      {"zh_TW:en_US:C:zh_TW", nullptr, nullptr, "de_DE.UTF-8", {"zh-TW", "en-US"}, "DE"},
      {"C", nullptr, nullptr, "ko_KR.UTF-8", {"ko-KR"}, "KR"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.language ? tc.language : "-") + " " +
                 (tc.lc_all ? tc.lc_all : "-") + " " + (tc.lc_messages ? tc.lc_messages : "-") +
                 " " + (tc.lang ? tc.lang : "-"));
    // Must be set before the Device is made and stay alive through both checks, so the result is
    // the same whether the variables are read early or late.
    ScopedLocaleEnvironment scoped(tc.language, tc.lc_all, tc.lc_messages, tc.lang);
    Device device(Json::object(), env.dataDirectory());
    EXPECT_EQ(device.preferredLanguages(), tc.languages);
    EXPECT_EQ(device.localeCountryCode(), tc.country);
  }
}

TEST(RandomUUID, IsAVersion4UuidInUpperCase) {
  std::string a = platform::randomUUIDString(), b = platform::randomUUIDString();
  EXPECT_TRUE(isUpperUUID(a)) << a;
  EXPECT_NE(a, b);
  // Two groups and two dashes, 8+1+4+1, put the version digit at index 14. Five places on, index
  // 19 starts the fourth group, whose top two bits are fixed to 10, leaving 8, 9, A or B.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos) << a;
}

}  // namespace
