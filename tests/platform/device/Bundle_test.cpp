/*
 * Writes property lists into a scratch bundle folder, loads it with Bundle::load and checks what
 * the bundle then answers. Info.plist is required, while the settings and device files may be
 * missing but not malformed. A failed load gives no bundle and puts its reason into the error
 * string. Each test prepares the files before loading.
 */
#include "platform/device/Bundle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/storage/PropertyList.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::Bundle;
using platform::Json;

class BundleTest : public ::testing::Test {
 protected:
  void writePlist(const std::string& name, const Json& value,
                  platform::PropertyListFormat format = platform::PropertyListFormat::kXml) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before a test calls load.
    std::ofstream(folder_ / name, std::ios::binary) << *platform::writePropertyList(value, format);
  }

  // Declared before folder_, whose initializer calls it; members are initialized in order of
  // declaration.
  talvor_test::TestEnvironment env_;
  std::filesystem::path folder_ = env_.scratch("Game.app");
};

TEST_F(BundleTest, LoadsInfoSettingsAndDeviceProfile) {
  writePlist("Info.plist", {{"CFBundleIdentifier", "com.example.game"},
                            {"CFBundleShortVersionString", "1.2.0"},
                            {"CFBundleVersion", 7}});
  writePlist("Settings.plist", {{"GameURL", "https://game.example/index.html"}},
             platform::PropertyListFormat::kBinary);
  writePlist("Device.plist", {{"ScreenScale", 2.0}});
  // The content is no property list on purpose: finding a resource depends on the file being
  // there, not on what it holds.
  std::ofstream(folder_ / "TalvorSDKParameter.plist") << "x";

  std::string error;
  auto bundle = Bundle::load(folder_, &error);
  ASSERT_TRUE(bundle) << error;
  EXPECT_EQ(bundle->path(), folder_);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.game");
  EXPECT_EQ(bundle->infoString("CFBundleShortVersionString"), "1.2.0");
  EXPECT_FALSE(bundle->infoString("CFBundleVersion"));  // a number is no text
  EXPECT_EQ(bundle->infoDictionary()["CFBundleVersion"], 7);
  EXPECT_EQ(bundle->setting("GameURL"), "https://game.example/index.html");
  EXPECT_FALSE(bundle->setting("AppKey"));
  EXPECT_EQ(bundle->deviceProfile(), (Json{{"ScreenScale", 2.0}}));

  EXPECT_EQ(bundle->pathForResource("TalvorSDKParameter", "plist"),
            folder_ / "TalvorSDKParameter.plist");
  EXPECT_EQ(bundle->pathForResource("Info.plist", ""), folder_ / "Info.plist");
  EXPECT_FALSE(bundle->pathForResource("Missing", "plist"));
  // This path leads back to the Info.plist that exists, so the empty answer comes from refusing
  // the parent step in the name and not from a missing file.
  EXPECT_FALSE(bundle->pathForResource("../Game.app/Info", "plist"));
}

TEST_F(BundleTest, MissingOptionalFilesReadAsEmpty) {
  writePlist("Info.plist", {{"CFBundleName", "Game"}});
  // A null error pointer is allowed for callers that do not want the reason.
  auto bundle = Bundle::load(folder_, nullptr);
  ASSERT_TRUE(bundle);
  EXPECT_FALSE(bundle->bundleIdentifier());
  EXPECT_EQ(bundle->settings(), Json::object());
  EXPECT_EQ(bundle->deviceProfile(), Json::object());
}

TEST_F(BundleTest, UnusableBundlesGiveAOneLineReason) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    std::filesystem::path folder;
  } cases[] = {
      {"no folder", [](const auto&) {}, "/nonexistent/Game.app"},
      {"no Info.plist", [](const auto&) {}, ""},
      {"Info.plist is garbage", [](const auto& f) { std::ofstream(f / "Info.plist") << "garbage"; },
       ""},
      {"Info.plist is an array",
       [](const auto& f) {
         // This file parses well; the load must fail because the top level is not a dictionary.
         std::ofstream(f / "Info.plist")
             << *platform::writePropertyList(Json::array({1}), platform::PropertyListFormat::kXml);
       },
       ""},
      {"Settings.plist is garbage",
       [this](const auto& f) {
         // A valid Info.plist leaves the damaged settings as the one cause of failure.
         writePlist("Info.plist", {{"CFBundleIdentifier", "a"}});
         std::ofstream(f / "Settings.plist") << "garbage";
       },
       ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Files of the case before would otherwise decide this one, so the folder is emptied before
    // prepare runs.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    tc.prepare(folder_);
    std::string error;
    // Cases that name no folder of their own load the freshly prepared one.
    auto bundle = Bundle::load(tc.folder.empty() ? folder_ : tc.folder, &error);
    EXPECT_FALSE(bundle);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

}  // namespace
