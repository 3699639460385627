// VXInterface against talvor-sandbox over loopback, on the real HTTP
// transport: the server checks every signature with its own signer.
#include <gtest/gtest.h>

#include "platform/net/HttpTransport.h"
#include "sdk/VXInterface.h"
#include "sdk/VXTools.h"
#include "tests/sdk/core/SdkCoreFixture.h"
#include "tests/support/SandboxProcess.h"

namespace {

using platform::Json;
using talvor::VXInterface;

// Replaces the recording transport with a real one and points both base URLs at a local server
// process that lives as long as the test object.
class VXInterfaceSandboxTest : public sdkcore_test::SdkCoreTest {
 public:
  // Real transfers take real time, which a virtual clock would not wait for.
  VXInterfaceSandboxTest() : SdkCoreTest(platform::MainQueue::Mode::kRealTime) {}

  void SetUp() override {
    talvor_test::SandboxProcessOptions options;
    options.appKey = sdkcore_test::kAppKey;
    options.maxRuntimeSeconds = 60;
    std::string error;
    // Started first because its base URL goes into the bundle settings. If this fails, gtest skips
    // the test body and the error text is shown.
    sandbox_ = talvor_test::SandboxProcess::start(options, &error);
    ASSERT_TRUE(sandbox_) << error;
    // The server and the settings get the same app key; with different keys the server's signature
    // check could not agree.
    installBundle(defaultInfo(), {{"SDKBaseURL", sandbox_->baseUrl()},
                                  {"CollectBaseURL", sandbox_->baseUrl()},
                                  {"AppKey", sdkcore_test::kAppKey}});
    env_.env().set<platform::HttpTransport>(platform::makeCurlTransport());
    configure();
  }

  // Members of this class are destroyed before those of the base fixture. Without this step the
  // server would go first, while the environment still held the transport.
  void TearDown() override {
    // The transport's transfers end before the server does.
    env_.env().set<platform::HttpTransport>(std::shared_ptr<platform::HttpTransport>());
  }

  std::unique_ptr<talvor_test::SandboxProcess> sandbox_;
};

// Walks the flow in the order the API depends on: init stores the login and order URLs, login
// stores the token and user info, and the order and role report use them. Each wait must finish
// before the next step, since that step reads what the answer stored.
TEST_F(VXInterfaceSandboxTest, EveryRequestIsAcceptedEndToEnd) {
  auto api = VXInterface::manager();
  api->updataInfoData();
  ASSERT_TRUE(env_.waitFor([&] { return env_.log().contains("UpdataInfo --- ok"); }));

  // An optional keeps "no answer yet" apart from an answer of false.
  std::optional<bool> registered;
  api->SDKRegister([&](bool ok, const std::optional<std::string>&) { registered = ok; });
  ASSERT_TRUE(env_.waitFor([&] { return registered.has_value(); }));
  EXPECT_TRUE(*registered);
  EXPECT_EQ(defaults_->stringForKey(talvor::kChannelLoginKey),
            sandbox_->url("/sdk/v1/user/_login"));

  std::optional<std::string> token;
  std::optional<std::string> loginError;
  bool loggedIn = false;
  api->checkChannelLogin(
      {{"token", "channel-token"}, {"super_user_id", "42"}},
      [&](const std::optional<std::string>& t, const std::optional<std::string>& e) {
        token = t;
        loginError = e;
        loggedIn = true;
      });
  ASSERT_TRUE(env_.waitFor([&] { return loggedIn; }));
  ASSERT_TRUE(token) << *loginError;
  EXPECT_EQ(talvor::VXTools::readLoginAccesstoken(), token);

  std::optional<Json> orderData;
  std::optional<std::string> orderError;
  bool ordered = false;
  // The extra text "a+b c" holds a plus sign and a blank, so the echoed remark shows that both
  // survive the form encoding and that the signature was made over the same text.
  api->channelCreateOrder(6.0, "60 Gems", "ORD-1", "勇者", 12, "1234567", 3, "S3 风云", "a+b c",
                          [&](const std::optional<Json>& d, const std::optional<std::string>& e) {
                            orderData = d;
                            orderError = e;
                            ordered = true;
                          });
  ASSERT_TRUE(env_.waitFor([&] { return ordered; }));
  ASSERT_TRUE(orderData) << *orderError;
  const Json& cch = (*orderData)["cch_data"];
  EXPECT_EQ(cch["game_order_sn"], "ORD-1");
  EXPECT_EQ(cch["remark"], "a+b c");

  api->updataRoleAction(1, "1234567", "勇者", 12, 3, "S3", "100", 5, "party", "extra");
  api->updataError("error_pay", Json("获取登陆状态失败"));
  // Both reports are sent without a callback, so their log lines are the sign that the answers
  // arrived and the server's records can be read.
  ASSERT_TRUE(env_.waitFor([&] {
    return env_.log().anyContains("角色信息上报Act --- create Response --- ") &&
           env_.log().contains("错误上报 --- 获取登陆状态失败");
  }));
  const std::vector<Json> roles = sandbox_->recordsFor("/v2/Game/roleActionCl");
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0]["code"], 200) << roles[0].dump();

  const std::vector<Json> records = sandbox_->records();
  // A lower bound, because no wait above is tied to the answer of a run-log point.
  EXPECT_GE(records.size(), 10u);  // five requests and their run-log points
  for (const Json& record : records) {
    SCOPED_TRACE(record.dump());
    EXPECT_EQ(record["signature_ok"], true);
    // The server answers in two forms: JSON with a code, or the plain text "ok" that the device
    // report looks for.
    EXPECT_TRUE(record["code"] == 200 || record["answer"] == "ok");
  }
}

}  // namespace
