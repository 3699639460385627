// A user-defaults file or a keychain file that is cut off or holds garbage
// when the app starts: it is moved aside (".corrupt", bytes kept), logged
// once, read as empty, and the SDK goes on to start and store afresh.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "platform/storage/PropertyList.h"
#include "sdk/BasicParamete.h"
#include "sdk/VXInterface.h"
#include "sdk/VXTools.h"
#include "tests/faults/FaultsFixture.h"
#include "tests/support/SandboxProcess.h"

namespace {

using platform::Json;

enum class Store { kDefaults, kKeychain };

std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A whole store file of the kind each store writes, holding real entries.
std::string wholeFile(Store store) {
  if (store == Store::kDefaults) {
    return *platform::writePropertyList(
        {{talvor::kTalvorCreateOrderKey, "https://sdk.test/sdk/v1/order/_create"},
         {talvor::kChannelLoginKey, "https://sdk.test/sdk/v1/user/_login"},
         {talvor::kTalvorUserInfoKey, "c2VjcmV0LXVzZXItaW5mbw"}},
        platform::PropertyListFormat::kXml);
  }
  return *platform::writePropertyList(
      {{talvor::kTalvorDeviceKey, "0123456789abcdef0123456789abcdef"},
       {talvor::kTalvorAccessTokenKey, "sbx-token-before"}},
      platform::PropertyListFormat::kBinary);
}

struct Damage {
  const char* name;
  std::string (*make)(Store store);
};

const Damage kDamages[] = {
    {"CutInHalf",
     [](Store store) {
       const std::string whole = wholeFile(store);
       return whole.substr(0, whole.size() / 2);
     }},
    {"CutInsideItsLastEntry",
     [](Store store) {
       // The XML file stops inside its last value; the binary one loses
       // its trailer, which says where the objects are.
       const std::string whole = wholeFile(store);
       const size_t last = whole.rfind("</string>");
       return whole.substr(0, store == Store::kDefaults ? last - 3 : whole.size() - 10);
     }},
    {"Garbage",
     [](Store) { return std::string("\x00\xff\x13garbage\x80{\"not\":\"a plist\"", 28); }},
    {"Empty", [](Store) { return std::string(); }},
    {"ListNotDictionary",
     [](Store) {
       return *platform::writePropertyList(Json::array({"a", "b"}),
                                           platform::PropertyListFormat::kXml);
     }},
};

size_t linesContaining(const platform::Log& log, const std::string& fragment) {
  size_t count = 0;
  for (const std::string& line : log.captured())
    count += line.find(fragment) != std::string::npos ? 1 : 0;
  return count;
}

class CorruptStoresTest : public faults_test::FaultsTest,
                          public ::testing::WithParamInterface<std::tuple<Store, size_t>> {
 public:
  Store store() const { return std::get<0>(GetParam()); }
  const Damage& damage() const { return kDamages[std::get<1>(GetParam())]; }

  void SetUp() override {
    talvor_test::SandboxProcessOptions options;
    options.appKey = faults_test::kAppKey;
    options.maxRuntimeSeconds = 60;
    std::string error;
    sandbox_ = talvor_test::SandboxProcess::start(options, &error);
    ASSERT_TRUE(sandbox_) << error;
  }

  std::filesystem::path file() const {
    return store() == Store::kDefaults ? defaultsFile() : keychainFile();
  }

  // The SDK's start as far as the stores are concerned: the reads an order
  // and a role report make, then an accepted init that stores both URLs.
  void startSdk() {
    std::optional<bool> registered;
    onMain([&] {
      EXPECT_EQ(talvor::VXTools::readLoginAccesstoken(), std::nullopt);
      EXPECT_EQ(talvor::VXTools::getUserIDJsonString(), std::nullopt);
      talvor::VXInterface::manager()->SDKRegister(
          [&](bool ok, const std::optional<std::string>&) { registered = ok; });
    });
    ASSERT_TRUE(env_.waitFor([&] { return registered.has_value(); }));
    EXPECT_TRUE(*registered);
  }

  std::unique_ptr<talvor_test::SandboxProcess> sandbox_;
};

TEST_P(CorruptStoresTest, IsMovedAsideOnceAndTheSdkStartsAfresh) {
  const std::string bytes = damage().make(store());
  writeBytes(file(), bytes);
  std::filesystem::path aside = file();
  aside += ".corrupt";

  install(sandbox_->baseUrl());
  ASSERT_NO_FATAL_FAILURE(startSdk());
  const std::string deviceID = talvor::BasicParamete::deviceID();

  // Kept beside it, byte for byte, for inspection; one log line says so.
  ASSERT_TRUE(std::filesystem::exists(aside));
  EXPECT_EQ(readBytes(aside), bytes);
  EXPECT_EQ(linesContaining(env_.log(), aside.string()), 1u);
  // The store started empty and took the new values.
  EXPECT_EQ(deviceID.size(), 32u);
  EXPECT_NE(deviceID, "0123456789abcdef0123456789abcdef");
  const faults_test::Persisted now = persistedOnDisk();
  EXPECT_EQ(now.defaults.at(talvor::kChannelLoginKey), sandbox_->url("/sdk/v1/user/_login"));
  EXPECT_EQ(now.defaults.at(talvor::kTalvorUserInfoKey), std::nullopt);
  EXPECT_EQ(now.keychain.at(talvor::kTalvorDeviceKey), deviceID);
  EXPECT_EQ(now.keychain.at(talvor::kTalvorAccessTokenKey), std::nullopt);

  // The next start reads the fresh files and logs nothing more.
  env_.log().clearCaptured();
  EXPECT_EQ(persistedOnDisk(), now);
  EXPECT_EQ(linesContaining(env_.log(), ".corrupt"), 0u);
  EXPECT_LT(longestTask(), faults_test::kTaskLimit);
}

INSTANTIATE_TEST_SUITE_P(AllDamages, CorruptStoresTest,
                         ::testing::Combine(::testing::Values(Store::kDefaults, Store::kKeychain),
                                            ::testing::Range<size_t>(0, std::size(kDamages))),
                         [](const ::testing::TestParamInfo<CorruptStoresTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param) == Store::kDefaults
                                                  ? "Defaults"
                                                  : "Keychain") +
                                  kDamages[std::get<1>(info.param)].name;
                         });

}  // namespace
