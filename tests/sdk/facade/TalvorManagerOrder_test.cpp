// TalvorManager: orders and payment outcomes, role reports, shop pages,
// the server-entry check and the configuration file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/StaticParamete.h"
#include "sdk/TalvorManager.h"
#include "tests/sdk/facade/FacadeTestFixture.h"

namespace facade_test {
namespace {

using talvor::TalvorResultInfo;

// The tests compare whole results, so an additional key such as "error" in a success would fail
// them.
const TalvorResultInfo kSuccess = {{"status", "1"}};

TalvorResultInfo failure(const std::string& error) {
  return {{"status", "0"}, {"error", error}};
}

class TalvorManagerOrderTest : public FacadeTest {
 protected:
  // Fixes the order details and leaves only the recorder and the game's order number open. Whether
  // the order gets through depends on what the test prepared: startSdk(), storeLogin() and a rule
  // for kOrderPath.
  void order(BlockRecorder& recorder, const std::string& number = "G-1") {
    sdk()->createOrder(6.0, "60 gems", number, "hero", 12, "r-1", 3, "s-3", "ext",
                       recorder.block());
  }

  // An order answer carrying the channel's payment data.
  static std::string orderAnswer(const Json& channelData) {
    return Json{{"code", 200}, {"data", {{"cch_data", channelData}}}}.dump();
  }

  // Covers the whole test so far, so tests with several rounds compare the size with a running
  // count.
  std::vector<FakeTransport::Sent> exceptionReports() const {
    return transport_->sentTo(kExceptionPath);
  }
};

TEST_F(TalvorManagerOrderTest, OrderBeforeTheSdkHasStartedFailsInsideTheCall) {
  BlockRecorder result;
  order(result);
  // Before any queue has run: the outcome came inside createOrder.
  ASSERT_EQ(result.count(), 1u);
  EXPECT_EQ(result.last(), failure("请先初始化"));
  EXPECT_TRUE(result.calls()[0].onMainThread);
  // Runs whatever was queued, so a request that had merely been postponed would show up in the
  // total below.
  env_.runUntilIdle();
  EXPECT_EQ(transport_->total(), 0u);  // no order request, no exception report
}

// The SDK is started but storeLogin() is left out, so the order stops at the login check. Unlike
// an order before the start, this failure is also sent to the exception path.
TEST_F(TalvorManagerOrderTest, OrderWithoutAStoredTokenIsReportedAndFailsInsideTheCall) {
  BlockRecorder init, result;
  startSdk(init);
  order(result);
  ASSERT_EQ(result.count(), 1u);
  EXPECT_EQ(result.last(), failure("获取登陆状态失败"));
  // No wait is needed: the transport records a request inside send(), and the report was sent
  // during createOrder().
  const auto reports = exceptionReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].fields.at("action"), "error_pay");
  EXPECT_EQ(reports[0].fields.at("error_msg"), "获取登陆状态失败");
  EXPECT_EQ(transport_->countTo(kOrderPath), 0u);
}

TEST_F(TalvorManagerOrderTest, RefusedAndFailedOrderRequestsAreReportedWithTheirText) {
  // The server's msg becomes the error text as it stands, and a missing msg becomes the text
  // "(null)". For a failed transfer a fixed text is expected, not the transport's own "offline".
  const struct {
    const char* name;
    std::optional<std::string> answer;  // nullopt: the transfer fails
    const char* error;
  } cases[] = {
      {"refused", R"({"code":1001,"msg":"余额不足"})", "余额不足"},
      {"refused without msg", R"({"code":1})", "(null)"},
      {"transfer failed", std::nullopt, "下单接口访问失败"},
  };
  BlockRecorder init;
  startSdk(init);
  storeLogin();
  // Reports pile up in the transport over the rounds, so round n expects n of them and looks at
  // the newest.
  size_t n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ++n;
    if (tc.answer) {
      transport_->answerPath(kOrderPath, *tc.answer);
    } else {
      transport_->failPath(kOrderPath);
    }
    // A new recorder per round makes the wait for a count of one mean this round's outcome.
    BlockRecorder result;
    order(result);
    ASSERT_TRUE(waitFor([&] { return result.count() == 1; }));
    EXPECT_EQ(result.last(), failure(tc.error));
    EXPECT_TRUE(result.calls()[0].onMainThread);
    const auto reports = exceptionReports();
    ASSERT_EQ(reports.size(), n);
    EXPECT_EQ(reports.back().fields.at("action"), "error_pay");
    EXPECT_EQ(reports.back().fields.at("error_msg"), tc.error);
  }
  // None of the three failures may open a payment in the channel.
  EXPECT_TRUE(channel_->callsNamed(platform::kChannelSuperOrder).empty());
}

TEST_F(TalvorManagerOrderTest, PaidOrderHandsTheChannelDataToThePaymentAndSucceeds) {
  BlockRecorder init, result;
  startSdk(init);
  storeLogin();
  // Two values test the conversion: the number 6 must arrive as the text "6", and "extra" must not
  // be passed on to the channel.
  transport_->answerPath(kOrderPath, orderAnswer({{"good_id", "g-60"},
                                                  {"good_name", "60 gems"},
                                                  {"game_order_sn", "SN-77"},
                                                  {"money", 6},
                                                  {"remark", "ok"},
                                                  {"extra", "ignored"}}));
  order(result);
  ASSERT_TRUE(waitFor([&] { return result.count() == 1; }));

  EXPECT_EQ(result.last(), kSuccess);
  EXPECT_FALSE(result.calls()[0].onMainThread);  // the channel reports on its own thread
  const auto payments = channel_->callsNamed(platform::kChannelSuperOrder);
  ASSERT_EQ(payments.size(), 1u);
  // The order answer is delivered on the main queue and the payment is opened there, while the
  // outcome comes back on the channel's thread.
  EXPECT_TRUE(payments[0].onMainThread);
  ASSERT_TRUE(payments[0].text);
  EXPECT_NE(payments[0].text->find('\n'), std::string::npos);  // pretty-printed
  // Comparing parsed JSON leaves key order and spacing out of the test; the line break above is
  // the only check of the layout.
  auto sent = platform::readJson(*payments[0].text);
  ASSERT_TRUE(sent.value);
  EXPECT_EQ(*sent.value, (Json{{"good_id", "g-60"},
                               {"good_name", "60 gems"},
                               {"game_order_sn", "SN-77"},
                               {"money", "6"},
                               {"remark", "ok"}}));
  EXPECT_TRUE(exceptionReports().empty());
}

TEST_F(TalvorManagerOrderTest, OrderAnswerWithoutChannelDataStillOpensThePayment) {
  BlockRecorder init, result;
  startSdk(init);
  storeLogin();
  // The channel stays silent after the payment is opened, so the final count of zero shows that
  // opening a payment does not by itself call the block.
  channel_->setSettings({.payResult = platform::SimulatedChannelSettings::PayResult::kNone});
  transport_->answerPath(kOrderPath, R"({"code":200,"data":{}})");
  order(result);
  ASSERT_TRUE(waitFor([&] { return !channel_->callsNamed(platform::kChannelSuperOrder).empty(); }));
  auto sent = platform::readJson(*channel_->callsNamed(platform::kChannelSuperOrder)[0].text);
  ASSERT_TRUE(sent.value);
  // Missing payment data does not stop the order. The five keys are still sent, with "(null)" as
  // the text of each.
  EXPECT_EQ(*sent.value, (Json{{"good_id", "(null)"},
                               {"good_name", "(null)"},
                               {"game_order_sn", "(null)"},
                               {"money", "(null)"},
                               {"remark", "(null)"}}));
  EXPECT_EQ(result.count(), 0u);  // the channel has not reported the payment
}

TEST_F(TalvorManagerOrderTest, FailedPaymentIsReportedWithTheGameOrderNumber) {
  // The number 12345 appears as "12345" in the report and as "订单号==12345" in the block's error.
  // Without cpOrder the two differ: the report leaves error_msg out, while the block's text says
  // "(null)".
  const struct {
    const char* name;
    Json report;
    std::optional<std::string> errorMsg;  // nullopt: the report has no "error_msg"
    const char* error;
  } cases[] = {
      {"cpOrder 12345", {{"cpOrder", 12345}}, "12345", "订单号==12345"},
      {"no cpOrder", Json::object(), std::nullopt, "订单号==(null)"},
  };
  BlockRecorder init, result;
  startSdk(init);
  order(result);  // fails, only to store the block
  // The order above has already produced one result and one exception report, because no login is
  // stored. Both counts therefore start at 1 and reach 2 and 3 in the two rounds.
  size_t n = 1;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ++n;
    channel_->reportPayFail(tc.report);
    ASSERT_TRUE(waitFor([&] { return result.count() == n; }));
    EXPECT_EQ(result.last(), failure(tc.error));
    EXPECT_FALSE(result.calls().back().onMainThread);
    // Waited for separately, because the block having run does not show that the report has been
    // sent.
    ASSERT_TRUE(waitFor([&] { return exceptionReports().size() == n; }));
    // The fields are copied out, since exceptionReports() returns a temporary that is gone after
    // this statement.
    const auto fields = exceptionReports().back().fields;
    EXPECT_EQ(fields.at("action"), "error_pay");
    if (tc.errorMsg) {
      EXPECT_EQ(fields.at("error_msg"), *tc.errorMsg);
    } else {
      EXPECT_EQ(fields.count("error_msg"), 0u);
    }
  }
}

// There is one stored block, not one per order. The second order replaces the first one's block,
// so a failure naming G-1 still goes to the second recorder.
TEST_F(TalvorManagerOrderTest, PaymentReportsGoToTheBlockOfTheLatestOrder) {
  BlockRecorder init, first, second, refused;
  startSdk(init);
  storeLogin();
  // With automatic results off, the two reports below are the only outcomes, and their order is
  // known.
  channel_->setSettings({.payResult = platform::SimulatedChannelSettings::PayResult::kNone});
  transport_->answerPath(kOrderPath, orderAnswer({{"game_order_sn", "SN-1"}}));
  order(first, "G-1");
  order(second, "G-2");
  // Both orders must have reached the payment before the reports are made, so neither order is
  // still in progress when the outcomes arrive.
  ASSERT_TRUE(
      waitFor([&] { return channel_->callsNamed(platform::kChannelSuperOrder).size() == 2; }));

  // An order with a null block neither replaces the block nor sends anything.
  sdk()->createOrder(1.0, "x", "G-3", "hero", 1, "r", 1, "s", "e", nullptr);
  channel_->reportPaySuccess(Json::object());
  channel_->reportPayFail({{"cpOrder", "G-1"}});
  ASSERT_TRUE(waitFor([&] { return second.count() == 2; }));
  EXPECT_EQ(first.count(), 0u);
  // The outcomes arrive in the order they were reported: success first, then the failure. The
  // first outcome does not use up the block, or the second would be lost.
  EXPECT_EQ(second.calls()[0].result, kSuccess);
  EXPECT_EQ(second.calls()[1].result, failure("订单号==G-1"));
  // Two requests for three calls: the order with the null block sent none.
  EXPECT_EQ(transport_->countTo(kOrderPath), 2u);
}

TEST_F(TalvorManagerOrderTest, RoleReportsReachTheCollectServerAndTheChannel) {
  // Actions 1 to 3 go to both receivers and 4 to the collect server alone. The values 0 and 5 on
  // either side still reach the channel, with an empty role_type, so an empty text and nullopt
  // mean different things in this table.
  const struct {
    talvor::TalvorRoleAction action;
    const char* collectAction;            // nullptr: no collect-server report
    std::optional<std::string> roleType;  // nullopt: nothing reaches the channel
  } cases[] = {
      {1, "create", "createrole"}, {2, "up_level", "levelup"}, {3, "enter", "enterserver"},
      {4, "update", std::nullopt}, {0, nullptr, ""},           {5, nullptr, ""},
  };
  storeLogin();  // before the SDK has started: sent all the same
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.action);
    // The channel's calls are cleared per round, so exactly one update is expected. The transport
    // keeps its records, hence the count taken before the call.
    channel_->clearCalls();
    const size_t collectBefore = transport_->countTo(kRolePath);
    sdk()->updataRoleInfoAction(tc.action, "r-1", "hero", 7, 3, "s-3", "650", 2, "guild", "note");

    const auto collect = transport_->sentTo(kRolePath);
    if (tc.collectAction) {
      ASSERT_EQ(collect.size(), collectBefore + 1);
      EXPECT_EQ(collect.back().fields.at("action"), tc.collectAction);
    }
    const auto updates = channel_->callsNamed(platform::kChannelSuperRoleUpdate);
    if (!tc.roleType) {
      EXPECT_TRUE(updates.empty());
      continue;
    }
    ASSERT_EQ(updates.size(), 1u);
    auto sent = platform::readJson(*updates[0].text);
    ASSERT_TRUE(sent.value);
    // The level 7 appears in both role_level and experience, and numbers are sent as text. The
    // arguments 2 and "guild" do not appear in this message, and power_value is "1" here.
    EXPECT_EQ(*sent.value, (Json{{"role_id", "r-1"},
                                 {"role_name", "hero"},
                                 {"role_level", "7"},
                                 {"service_id", "3"},
                                 {"service_name", "s-3"},
                                 {"power_value", "1"},
                                 {"role_type", *tc.roleType},
                                 {"describe", "note"},
                                 {"money", "650"},
                                 {"experience", "7"}}));
  }
}

// Absent texts must not drop their keys: each becomes the text "(null)". A negative level is
// passed on unchanged, as "-2".
TEST_F(TalvorManagerOrderTest, RoleUpdateWritesMissingTextsAsNull) {
  sdk()->updataRoleInfoAction(1, std::nullopt, "hero", -2, 0, std::nullopt, std::nullopt, 0,
                              std::nullopt, std::nullopt);
  const auto updates = channel_->callsNamed(platform::kChannelSuperRoleUpdate);
  ASSERT_EQ(updates.size(), 1u);
  auto sent = platform::readJson(*updates[0].text);
  ASSERT_TRUE(sent.value);
  EXPECT_EQ((*sent.value)["role_id"], "(null)");
  EXPECT_EQ((*sent.value)["role_level"], "-2");
  EXPECT_EQ((*sent.value)["service_name"], "(null)");
  EXPECT_EQ((*sent.value)["money"], "(null)");
  EXPECT_EQ((*sent.value)["describe"], "(null)");
}

TEST_F(TalvorManagerOrderTest, ShopPagesOpenBeforeTheSdkHasStarted) {
  sdk()->openGmShop();
  sdk()->openResourceStore();
  sdk()->openSuperDiscount();
  // Read without waiting, so the three calls must have reached the channel before the methods
  // returned, in the order they were made.
  const auto calls = channel_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation, platform::kChannelOpenGmShop);
  EXPECT_EQ(calls[1].operation, platform::kChannelOpenResourceStore);
  EXPECT_EQ(calls[2].operation, platform::kChannelOpenSuperDiscount);
  EXPECT_EQ(transport_->total(), 0u);
}

TEST_F(TalvorManagerOrderTest, ServerEntryAnswerReachesTheStoredBlock) {
  BlockRecorder init;
  sdk()->sdkInitWithBlock(init.block());  // registers the listener
  std::mutex mutex;
  std::vector<bool> answers;
  // The first answer can come from the channel's thread while the test polls count(), so both
  // lambdas take the lock.
  auto record = [&](bool canEnter) {
    std::lock_guard<std::mutex> lock(mutex);
    answers.push_back(canEnter);
  };
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return answers.size();
  };

  sdk()->canEnterListenCallBack("1");  // no block stored yet: nothing
  // Stores the block and then asks the channel, which answers yes. That answer is the first true
  // in the list compared at the end.
  sdk()->checkIsCanEnterServiceWithServiceID("s-3", "Three", record);
  ASSERT_TRUE(waitFor([&] { return count() == 1; }));
  const auto asked = channel_->callsNamed(platform::kChannelCanEnterGame);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "s-3");
  EXPECT_EQ(asked[0].text2, "Three");

  // The stored block keeps serving later answers. "1" means yes, while "0" and a missing answer
  // mean no, so the list grows from {true} to {true, false, false, true}.
  for (const auto& answer : std::vector<std::optional<std::string>>{"0", std::nullopt, "1"}) {
    sdk()->canEnterListenCallBack(answer);
  }
  // Held until the test ends, so count() and record must not be called from this thread below
  // here; the mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false, true}));
}

// A channel that answers the server-entry question before the question returns.
class AnswerAtOnceChannel : public platform::SimulatedChannel {
 public:
  using SimulatedChannel::SimulatedChannel;
  // Calls back into the manager while the manager is still inside its question, so the block must
  // be stored before the channel is asked.
  void zwnq_canEnterGameWithServiceID(const std::optional<std::string>&,
                                      const std::optional<std::string>&) override {
    talvor::TalvorManager::manager()->canEnterListenCallBack("0");
  }
};

// If the block were stored after the question, the first answer would find none and the second
// would go to the first block, leaving only "first:no". Two questions are needed to show that
// mix-up.
TEST_F(TalvorManagerOrderTest, AServerEntryAnswerGivenDuringTheQuestionReachesItsOwnBlock) {
  // Takes the place of the fixture's channel in the environment before the manager is first used
  // here. The answers come on the calling thread, so heard needs no lock.
  env_.env().set<platform::NQLCoreEntity>(std::make_shared<AnswerAtOnceChannel>(Json::object()));
  std::vector<std::string> heard;
  sdk()->checkIsCanEnterServiceWithServiceID("s-1", "One", [&](bool canEnter) {
    heard.push_back(std::string("first:") + (canEnter ? "yes" : "no"));
  });
  sdk()->checkIsCanEnterServiceWithServiceID("s-2", "Two", [&](bool canEnter) {
    heard.push_back(std::string("second:") + (canEnter ? "yes" : "no"));
  });
  EXPECT_EQ(heard, (std::vector<std::string>{"first:no", "second:no"}));
}

TEST_F(TalvorManagerOrderTest, ConfigurationFileSetsTheFourValuesAndTheAppKey) {
  std::vector<std::string> messages;
  // Collects the SDK's error texts, to tell a missing file, which is reported, from an unreadable
  // one, which is not.
  sdk()->logErrorMessage([&](const std::string& text) { messages.push_back(text); });
  auto parameters = talvor::StaticParamete::manager();

  writeParameterFile(
      {{"appID", "1001"}, {"cchID", "7"}, {"mdID", "3"}, {"sdkVersion", "2.1"}, {"other", "x"}});
  sdk()->configBasicParameter();
  EXPECT_EQ(parameters->appID(), "1001");
  EXPECT_EQ(parameters->cchID(), "7");
  EXPECT_EQ(parameters->mdID(), "3");
  EXPECT_EQ(parameters->sdkVersion(), "2.1");
  EXPECT_EQ(parameters->appKey(), kAppKey);

  // A file that is not a property list: the four become missing, the key stays set.
  std::ofstream(bundle_dir_ / "TalvorSDKParameter.plist") << "not a plist";
  sdk()->configBasicParameter();
  EXPECT_EQ(parameters->appID(), std::nullopt);
  EXPECT_EQ(parameters->cchID(), std::nullopt);
  EXPECT_EQ(parameters->mdID(), std::nullopt);
  EXPECT_EQ(parameters->sdkVersion(), std::nullopt);
  EXPECT_EQ(parameters->appKey(), kAppKey);
  // Nothing has been reported so far, although the second file could not be parsed.
  EXPECT_TRUE(messages.empty());

  // No file: reported once per call, and the values of the call before stay.
  writeParameterFile({{"appID", "9"}});
  sdk()->configBasicParameter();
  std::filesystem::remove(bundle_dir_ / "TalvorSDKParameter.plist");
  sdk()->configBasicParameter();
  sdk()->configBasicParameter();
  // Two calls without the file give two equal messages, so the report is not limited to the first
  // time.
  EXPECT_EQ(messages, (std::vector<std::string>{talvor::kTalvorParameterFileMissingMessage,
                                                talvor::kTalvorParameterFileMissingMessage}));
  EXPECT_EQ(parameters->appID(), "9");
  // The spelling "Unknow" is the exact value expected and must not be corrected on one side alone.
  EXPECT_EQ(parameters->netState(), "Unknow");
  EXPECT_TRUE(parameters->runID());
}

TEST_F(TalvorManagerOrderTest, WithoutTheConfigurationFileNothingIsSetAndTheTextGoesNowhereElse) {
  // The fixture has already written the file, so it is removed before the first configuration
  // call. The values then have no earlier state to keep and stay unset, the app key included.
  std::filesystem::remove(bundle_dir_ / "TalvorSDKParameter.plist");
  // No error listener is registered in this test. Comparing the captured log before and after
  // shows that the message is not written there instead.
  const auto before = env_.log().captured();
  sdk()->configBasicParameter();
  EXPECT_EQ(env_.log().captured(), before);
  auto parameters = talvor::StaticParamete::manager();
  EXPECT_EQ(parameters->appID(), std::nullopt);
  EXPECT_EQ(parameters->appKey(), std::nullopt);
  EXPECT_EQ(parameters->sdkVersion(), std::nullopt);
  // The run ID does not depend on the file. The ASSERT guards the dereference in the next check,
  // which expects 43 characters.
  ASSERT_TRUE(parameters->runID());
  EXPECT_EQ(parameters->runID()->size(), 43u);
  EXPECT_EQ(parameters->netState(), "Unknow");
}

}  // namespace
}  // namespace facade_test
