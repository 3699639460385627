// StaticParamete and BasicParamete.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/core/Crypto.h"
#include "sdk/BasicParamete.h"
#include "sdk/StaticParamete.h"
#include "tests/sdk/core/SdkCoreFixture.h"

namespace {

using talvor::BasicParamete;
using talvor::StaticParamete;

// Adds the expected value of a freshly made device id to the shared fixture. The value depends on
// the clock at the moment of the call, so it has to be computed before the clock moves on.
class ParameteTest : public sdkcore_test::SdkCoreTest {
 protected:
  std::string expectedNewID() {
    return platform::md5Hex(std::string(sdkcore_test::kIDFA) + "&&&Talvor&&&" +
                            std::to_string(BasicParamete::time()));
  }
};

TEST_F(ParameteTest, CreationSetsRunIDAndNetStateOnly) {
  auto parameters = StaticParamete::manager();
  EXPECT_EQ(parameters->netState(), "Unknow");
  const std::string deviceID = BasicParamete::deviceID();
  EXPECT_EQ(parameters->runID(), std::string(sdkcore_test::kNowText) + "-" + deviceID);
  // Ten digits of seconds, a hyphen and the 32 hex digits of the device id make 43.
  EXPECT_EQ(parameters->runID()->size(), 43u);
  EXPECT_EQ(parameters->appID(), std::nullopt);
  EXPECT_EQ(parameters->cchID(), std::nullopt);
  EXPECT_EQ(parameters->mdID(), std::nullopt);
  EXPECT_EQ(parameters->sdkVersion(), std::nullopt);
  EXPECT_EQ(parameters->appKey(), std::nullopt);

  parameters->setAppID(std::string());
  EXPECT_EQ(parameters->appID(), std::string());  // empty is not missing
  std::string text = "761";
  parameters->setCchID(text);
  text = "changed";
  EXPECT_EQ(parameters->cchID(), "761");
  // Later time does not change the run id.
  env_.env().wallClock().advanceFixed(5000);
  EXPECT_EQ(StaticParamete::manager()->runID(), parameters->runID());
}

TEST_F(ParameteTest, ManagerIsMadeOnceWhenFirstCallsRace) {
  // Sized before the threads start, so the slots do not move and each thread writes to its own
  // one. They are read after the joins.
  std::vector<std::shared_ptr<StaticParamete>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = StaticParamete::manager(); });
  for (auto& t : threads) t.join();
  for (const auto& p : seen) EXPECT_EQ(p, seen[0]);
  // Two racing creations would each find no stored id and write one, so the write count shows a
  // duplicate that the pointer comparison might miss.
  EXPECT_EQ(keychain_->writes(), 1);  // one device id made, by the one creation
}

TEST_F(ParameteTest, DeviceIDIsMadeOnceAndReadBack) {
  const std::string made = BasicParamete::deviceID();
  EXPECT_EQ(made, expectedNewID());
  EXPECT_EQ(keychain_->textForKey(talvor::kTalvorDeviceKey), made);
  env_.env().wallClock().advanceFixed(60'000);
  // A new id made a minute later would hash a different time, so equality shows that the stored
  // text was read.
  EXPECT_EQ(BasicParamete::deviceID(), made);
  EXPECT_EQ(keychain_->writes(), 1);
}

TEST_F(ParameteTest, StoredDeviceIDRules) {
  (void)keychain_->setText(talvor::kTalvorDeviceKey, "");
  // The clock has not moved since the fixture was built, so the expected hash can be computed
  // after the call.
  EXPECT_EQ(BasicParamete::deviceID(), expectedNewID());  // an empty item is replaced

  (void)keychain_->setText(talvor::kTalvorDeviceKey, "not-hex at all");
  EXPECT_EQ(BasicParamete::deviceID(), "not-hex at all");  // any other text is kept

  (void)keychain_->removeKey(talvor::kTalvorDeviceKey);
  // A refused write still returns an id to the caller, but nothing is kept. Moving the clock by
  // one second then changes the hash input from 1700000000 to 1700000001.
  keychain_->refuseWrites(true);
  const std::string first = BasicParamete::deviceID();
  env_.env().wallClock().advanceFixed(1000);
  const std::string second = BasicParamete::deviceID();
  EXPECT_EQ(second, expectedNewID());  // not stored: made again from the new time
  EXPECT_NE(first, second);
}

TEST_F(ParameteTest, DeviceAndBundleFacts) {
  env_.env().wallClock().setFixedMilliseconds(1700000000999);
  // Milliseconds are cut, not rounded: 999 ms past the second still gives that second.
  EXPECT_EQ(BasicParamete::time(), 1700000000u);
  EXPECT_EQ(BasicParamete::IDFA(), sdkcore_test::kIDFA);
  EXPECT_EQ(BasicParamete::IDFV(), sdkcore_test::kIDFV);
  EXPECT_EQ(BasicParamete::appVersion(), "2.4.1");
  EXPECT_EQ(BasicParamete::appBuild(), "241");
  const std::string uuid = BasicParamete::appDevice();
  EXPECT_EQ(uuid.size(), 32u);
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(BasicParamete::appDevice(), uuid);
  EXPECT_FALSE(BasicParamete::deviceVersion().empty());

  // With the version entries gone from the bundle and the vendor id gone from the device, the
  // getters must report a missing value and not an empty text, because the field lists of the
  // requests treat the two differently.
  installBundle({{"CFBundleIdentifier", "com.example.game"}}, defaultSettings());
  platform::Json profile = defaultProfile();
  profile.erase("IDFV");
  profile["NoIDFV"] = true;
  installDevice(profile);
  EXPECT_EQ(BasicParamete::appVersion(), std::nullopt);
  EXPECT_EQ(BasicParamete::appBuild(), std::nullopt);
  EXPECT_EQ(BasicParamete::IDFV(), std::nullopt);
}

}  // namespace
