// The bridge proxy's purchases (member conversions, "buyCB" from every
// outcome), exchange codes, role reports, commands and the order cache, with
// the real SDK facade, the simulated channel and a transport that answers by
// path: what the game sends is checked where it leaves the app.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/QZASDKVRNOProxy.h"
#include "platform/channel/SimulatedChannel.h"
#include "platform/core/Environment.h"
#include "platform/core/TextForm.h"
#include "platform/storage/AppFolders.h"
#include "sdk/TalvorManager.h"
#include "sdk/VXTools.h"
#include "tests/support/AppTestSupport.h"

namespace {

using platform::Json;
using talvor_test::AppHarness;

// Sends game messages as JSON text through a launched shell and checks what comes out at four
// places: the replies to the game, the captured log, the calls on the simulated channel and the
// form fields given to the transport. SetUp launches the app, starts the game and clears replies
// and log, so a test may compare whole lists. Tests about orders or role reports call
// startAndLogIn first, because those need a started SDK and a stored login. Payment outcomes
// arrive later from the channel or the transport, so they are waited for, while other answers are
// checked as soon as the call returns.
AppHarness::Options simulated(Json profile = Json::object()) {
  AppHarness::Options options;
  options.simulatedChannel = true;
  options.profile = std::move(profile);
  return options;
}

// Replies that are not objects are skipped before "method" is read, since value() throws on other
// JSON types.
size_t countOf(const std::vector<Json>& replies, const std::string& method) {
  return static_cast<size_t>(std::count_if(replies.begin(), replies.end(), [&](const Json& r) {
    return r.is_object() && r.value("method", "") == method;
  }));
}

// Both are compared as whole objects, so an added member or an error text in payResultMsg fails
// the test. Success is 0 and every failure is -1.
const Json kPaid = {{"method", "buyCB"}, {"payResult", 0}, {"payResultMsg", ""}};
const Json kNotPaid = {{"method", "buyCB"}, {"payResult", -1}, {"payResultMsg", ""}};

// A started shell; with `started`, the SDK has started and a player is
// logged in (access token and user info stored), so orders and role
// reports reach the transport.
class ProxyPurchaseTest : public ::testing::Test {
 protected:
  // The options have to be complete here, since app_ is built from them before SetUp launches it;
  // a derived fixture changes the channel's behaviour by handing over its own profile.
  explicit ProxyPurchaseTest(AppHarness::Options options = simulated()) : app_(env_, options) {}

  void SetUp() override {
    ASSERT_TRUE(app_.launch());
    ASSERT_TRUE(app_.startGame());
    env_.runUntilIdle();  // the start-up's answered reports log their lines now
    // Cleared only after the loop is idle; a start-up reply or log line arriving later would count
    // as the test's own.
    app_.game->clearReceived();
    env_.log().clearCaptured();
  }

  // No login message is played: the access token and user info go straight into the VXTools store.
  // The SDK start is run to idle first, and the log is cleared last, so that a test's first
  // captured line comes from its own message.
  void startAndLogIn() {
    ASSERT_TRUE(app_.startSdk());
    env_.runUntilIdle();
    talvor::VXTools::saveLoginAccessToken("AT-purchase");
    // The user info is stored in encoded form, so the plain JSON goes through encodeString first.
    talvor::VXTools::saveLoginUserInfo(
        talvor::VXTools::encodeString(R"({"uid":"u-7","uname":"aster"})"));
    env_.log().clearCaptured();
  }

  // Answers every order with channel data, so the channel's payment runs.
  void answerOrders() {
    // The same answer serves every order, so the channel data names ord-1 whatever orderId the
    // game sent. It stays in force until a test sets another answer or a failure for this path.
    app_.transport->answerPath(talvor_test::kAppTestOrderPath, Json{{"code", 200},
                                                                    {"msg", "ok"},
                                                                    {"data",
                                                                     {{"cch_data",
                                                                       {{"good_id", "g.6"},
                                                                        {"good_name", "60 gems"},
                                                                        {"game_order_sn", "ord-1"},
                                                                        {"money", 6},
                                                                        {"remark", ""}}}}}}
                                                                   .dump());
  }

  // The form fields of the last order request.
  std::map<std::string, std::string> lastOrder() {
    // Gives an empty map when no order was sent, which would look like an order with every field
    // missing; check the number of sent orders before relying on an absent field.
    const auto sent = app_.transport->sentTo(talvor_test::kAppTestOrderPath);
    return sent.empty() ? std::map<std::string, std::string>{} : sent.back().fields;
  }

  // The count runs from the start of the test, because replies are not cleared in between: a third
  // purchase waits for n = 3, not for 1.
  bool waitForReplies(const std::string& method, size_t n) {
    return app_.waitFor([&] { return countOf(app_.replies(), method) >= n; });
  }

  // Lets a test call proxy methods directly, without a game message and its dispatch.
  std::shared_ptr<shell::QZASDKVRNOProxy> proxy() { return app_.delegate->proxy(); }

  // Must stay declared before app_, which is constructed with it; members are destroyed in reverse
  // order, so the environment also outlives the app.
  talvor_test::TestEnvironment env_;
  AppHarness app_;
};

// Each case changes a valid message in one member and names only the form fields it cares about.
// Numbers are read from the front of the text: " 6.5 gems" gives 6.5, "0x1A" stops after the 0,
// and text without a number gives 0. Whole numbers are held to the 32-bit range, so level
// 99999999999 is sent as 2147483647. In the reserved text a plus becomes a space and %2B becomes a
// plus.
TEST_F(ProxyPurchaseTest, EveryPurchaseMemberIsConvertedAsTheGameMeansIt) {
  startAndLogIn();
  const Json base = {{"method", "goPurchase"}, {"itemPrice", "6"}, {"itemName", "60 gems"},
                     {"orderId", "ord-1"},     {"name", "Aster"},  {"level", "12"},
                     {"playerId", "1001"},     {"serverId", "3"},  {"serverName", "Dawn"},
                     {"reserved", "r"},        {"uuid", "u"},      {"itemSDKId", "gem.60"}};
  // The two nullopt cases also pin the field order: role_level has to come before app_ext and sid
  // before app_subject, because fields after a missing value are lost.
  const struct {
    const char* name;
    Json changes;  // merged over `base`; a null member is removed
    std::map<std::string, std::optional<std::string>> fields;  // nullopt: not sent
  } cases[] = {
      {"text price", {}, {{"order_money", "6"}, {"role_level", "12"}, {"sid", "3"}}},
      {"number price", {{"itemPrice", 6}}, {{"order_money", "6"}}},
      {"fraction, words after it", {{"itemPrice", " 6.5 gems"}}, {{"order_money", "6.5"}}},
      {"a comma is no decimal point", {{"itemPrice", "1,5"}}, {{"order_money", "1"}}},
      {"no number", {{"itemPrice", "abc"}}, {{"order_money", "0"}}},
      {"no hexadecimal", {{"itemPrice", "0x1A"}}, {{"order_money", "0"}}},
      {"no price", {{"itemPrice", nullptr}}, {{"order_money", "0"}}},
      {"level prefix", {{"level", "12abc"}}, {{"role_level", "12"}}},
      {"no level", {{"level", nullptr}}, {{"role_level", "0"}}},
      {"level number", {{"level", 30}}, {{"role_level", "30"}}},
      {"level overflow", {{"level", "99999999999"}}, {{"role_level", "2147483647"}}},
      {"server underflow", {{"serverId", "-99999999999"}}, {{"sid", "-2147483648"}}},
      {"no order id", {{"orderId", nullptr}}, {{"app_order_no", "(null)"}}},
      {"number player id", {{"playerId", 1234567}}, {{"role_id", "1234567"}}},
      {"escaped name", {{"name", "\\u4E2D"}}, {{"role_name", "中"}}},
      {"escaped server name", {{"serverName", "S3 \\u98ce\\u4e91"}}, {{"sname", "S3 风云"}}},
      {"quote in item name",
       {{"itemName", "the \"big\" pack"}},
       {{"app_subject", "the \"big\" pack"}}},
      {"plus and percent", {{"reserved", "a+b%20c"}}, {{"app_ext", "a b c"}}},
      {"literal plus", {{"reserved", "a%2Bb"}}, {{"app_ext", "a+b"}}},
      // An argument that does not decode is absent; a missing value ends
      // the request's field list there, the order goes ahead.
      {"bad percent escape",
       {{"reserved", "a%zz"}},
       {{"app_ext", std::nullopt}, {"role_level", "12"}}},
      {"lone backslash", {{"itemName", "gems\\"}}, {{"app_subject", std::nullopt}, {"sid", "3"}}},
  };
  size_t orders = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so no change carries over into the next one.
    Json message = base;
    for (const auto& [key, value] : c.changes.items()) {
      if (value.is_null()) {
        message.erase(key);
      } else {
        message[key] = value;
      }
    }
    app_.sendAndDispatch(message.dump());
    // Exactly one more order per case, even for a missing price or an undecodable argument. It
    // also makes sure lastOrder reads this case's request and not the one before.
    ASSERT_EQ(app_.transport->sentTo(talvor_test::kAppTestOrderPath).size(), ++orders);
    const auto fields = lastOrder();
    for (const auto& [key, expected] : c.fields) {
      SCOPED_TRACE(key);
      auto found = fields.find(key);
      if (!expected) {
        EXPECT_EQ(found, fields.end());
      } else {
        // Fatal, unlike the other checks, because the next line dereferences the iterator.
        ASSERT_NE(found, fields.end());
        EXPECT_EQ(found->second, *expected);
      }
    }
  }
  EXPECT_TRUE(app_.replies().empty());  // "buyCB" comes only from an outcome
}

TEST_F(ProxyPurchaseTest, APurchaseLogsItsFiveLinesInOrder) {
  startAndLogIn();
  app_.sendAndDispatch(
      R"({"method":"goPurchase","itemPrice":"6","itemName":"\\u5b9d\\u77f3","orderId":"o","name":"Aster","playerId":"1001","serverName":"Dawn","reserved":"x%zz"})");
  auto lines = env_.log().captured();
  // Six lines are the dispatcher's "method:" line and the five of the purchase. More may follow
  // from the order request, so only the lower bound is fixed; it also guards the indexing below.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "method:goPurchase");
  // Only the start is compared, as the rest of the line is the printed message; the next check
  // picks one member out of it.
  EXPECT_EQ(lines[1].rfind("支付参数： {", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("\"orderId\" : \"o\""), std::string::npos);
  EXPECT_EQ(lines[2], "支付参数serverName： Dawn");
  // The player id comes first, then a space and the name.
  EXPECT_EQ(lines[3], "支付参数name：1001 Aster");
  EXPECT_EQ(lines[4], "支付参数itemName： 宝石");
  EXPECT_EQ(lines[5], "支付参数reserved： (null)");
}

TEST_F(ProxyPurchaseTest, APurchaseBeforeTheSdkStartsIsRefusedBeforeGoPurchaseReturns) {
  // startAndLogIn is left out on purpose, and handleMsg is called directly with no loop run after
  // it, so the reply has to be there when the call returns.
  app_.delegate->handleMsg(R"({"method":"goPurchase","itemPrice":"6","orderId":"o-1"})");
  ASSERT_EQ(app_.replies(), std::vector<Json>{kNotPaid});
  EXPECT_TRUE(app_.game->received()[0].onMainThread);
  EXPECT_TRUE(env_.log().anyContains("errorMsg "));
  EXPECT_TRUE(app_.transport->sentTo(talvor_test::kAppTestOrderPath).empty());
}

TEST_F(ProxyPurchaseTest, APaidOrderAnswers0AndEveryFailureMinus1WithoutItsError) {
  startAndLogIn();
  answerOrders();
  app_.sendAndDispatch(R"({"method":"goPurchase","itemPrice":"6","orderId":"ord-1"})");
  ASSERT_TRUE(waitForReplies("buyCB", 1));
  EXPECT_EQ(app_.replies().back(), kPaid);
  EXPECT_TRUE(app_.game->received().back().onMainThread);  // paid on the channel's thread
  EXPECT_FALSE(env_.log().anyContains("errorMsg"));

  // The channel reports the payment failed.
  auto settings = app_.simulated->settings();
  // The settings are read, changed and put back whole, which leaves the channel's other settings
  // as they were. kFail stays in force for the rest of the test.
  settings.payResult = platform::SimulatedChannelSettings::PayResult::kFail;
  app_.simulated->setSettings(settings);
  app_.sendAndDispatch(R"({"method":"goPurchase","itemPrice":"6","orderId":"ord-1"})");
  ASSERT_TRUE(waitForReplies("buyCB", 2));
  EXPECT_EQ(app_.replies().back(), kNotPaid);
  EXPECT_TRUE(env_.log().contains("errorMsg 订单号==ord-1"));

  // The server refuses the order; its message stays in the log.
  app_.transport->answerPath(talvor_test::kAppTestOrderPath,
                             R"({"code":5000,"msg":"refused by a setting"})");
  app_.sendAndDispatch(R"({"method":"goPurchase","itemPrice":"6","orderId":"ord-2"})");
  ASSERT_TRUE(waitForReplies("buyCB", 3));
  EXPECT_EQ(app_.replies().back(), kNotPaid);
  // The channel is still set to fail, so -1 alone would not tell a refused order from a failed
  // payment; the server's message in the log does.
  EXPECT_TRUE(env_.log().contains("errorMsg refused by a setting"));

  // The request fails.
  app_.transport->failPath(talvor_test::kAppTestOrderPath);
  app_.sendAndDispatch(R"({"method":"goPurchase","itemPrice":"6","orderId":"ord-3"})");
  ASSERT_TRUE(waitForReplies("buyCB", 4));
  EXPECT_EQ(app_.replies().back(), kNotPaid);
  // Four purchases, four replies: no outcome was answered twice.
  EXPECT_EQ(app_.replies().size(), 4u);
}

class SilentPaymentTest : public ProxyPurchaseTest {
 protected:
  // With "none" the simulated channel takes the order but reports no result by itself, so the test
  // decides when each outcome comes and in which order.
  SilentPaymentTest() : ProxyPurchaseTest(simulated({{"ChannelPayResult", "none"}})) {}
};

TEST_F(SilentPaymentTest, EachLaterOutcomeOfTwoOpenOrdersGivesOneAnonymousBuyCB) {
  startAndLogIn();
  answerOrders();
  app_.sendAndDispatch(R"({"method":"goPurchase","itemPrice":"6","orderId":"A"})");
  app_.sendAndDispatch(R"({"method":"goPurchase","itemPrice":"30","orderId":"B"})");
  // Both orders must have reached the channel before an outcome is reported, otherwise they would
  // not be open at the same time.
  ASSERT_TRUE(app_.waitFor(
      [&] { return app_.simulated->callsNamed(platform::kChannelSuperOrder).size() == 2; }));
  EXPECT_TRUE(app_.replies().empty());

  app_.simulated->reportPayFail({{"cpOrder", "A"}});
  app_.simulated->reportPaySuccess({{"cpOrder", "B"}});
  ASSERT_TRUE(waitForReplies("buyCB", 2));
  // Two replies are already in; waiting for the channel to finish and then draining the loop gives
  // a surplus third one the chance to appear before the exact comparison.
  ASSERT_TRUE(app_.waitFor([&] { return app_.simulated->isIdle(); }));
  env_.runUntilIdle();
  // Nothing says which order each belongs to.
  EXPECT_EQ(app_.replies(), (std::vector<Json>{kNotPaid, kPaid}));
}

TEST_F(ProxyPurchaseTest, ExchangeCodeIsAnsweredOnceAtOnceAndGoPaySubsNever) {
  startAndLogIn();
  // Start-up has already sent requests, so the test compares against this number instead of zero.
  const size_t requests = app_.transport->sent().size();
  // Handled without running the loop, so the check that follows proves an answer given during the
  // call. The reply has no payResultMsg, unlike "buyCB".
  app_.delegate->handleMsg(R"({"method":"exchangeCode","code":"WELCOME"})");
  EXPECT_EQ(app_.replies(), (std::vector<Json>{{{"method", "exchangeCB"}, {"payResult", 0}}}));
  app_.delegate->handleMsg(R"({"method":"exchangeCode"})");
  app_.delegate->handleMsg(R"({"method":"goPaySubs","action":"monthly"})");
  env_.runUntilIdle();
  // One reply for each exchangeCode, the second of which had no code at all, and none for
  // goPaySubs.
  EXPECT_EQ(app_.replies().size(), 2u);
  EXPECT_EQ(countOf(app_.replies(), "subsCB"), 0u);
  EXPECT_EQ(app_.transport->sent().size(), requests);
  EXPECT_EQ(
      env_.log().captured(),
      (std::vector<std::string>{"method:exchangeCode", "method:exchangeCode", "method:goPaySubs"}));
}

TEST_F(ProxyPurchaseTest, SubsResultsUseTheirOwnMethod) {
  // Called directly, since the goPaySubs message brings no subscription result. The error text
  // "no" goes to the log, while payResultMsg stays empty.
  proxy()->payResult_subs(true, std::nullopt, std::nullopt);
  proxy()->payResult_subs(false, std::nullopt, std::string("no"));
  EXPECT_EQ(app_.replies(),
            (std::vector<Json>{{{"method", "subsCB"}, {"payResult", 0}, {"payResultMsg", ""}},
                               {{"method", "subsCB"}, {"payResult", -1}, {"payResultMsg", ""}}}));
  EXPECT_TRUE(env_.log().contains("errorMsg no"));
}

TEST_F(ProxyPurchaseTest, RoleEventsAreReportedOnlyForTheirExactTypes) {
  startAndLogIn();
  // Types are matched exactly: a different case, a trailing space or a number in place of text
  // gives no report, neither to the channel nor to the collect server. Such a type is still
  // logged.
  const struct {
    Json type;                // null: no "type" member
    const char* channelType;  // nullptr: no report
    const char* collectAction;
  } cases[] = {
      {"CreateRole", "createrole", "create"},
      {"PlayerLevelUp", "levelup", "up_level"},
      {"EnterMain", "enterserver", "enter"},
      {"createRole", nullptr, nullptr},
      {"ENTERMAIN", nullptr, nullptr},
      {"SelectServer", nullptr, nullptr},
      {"ExitGame", nullptr, nullptr},
      {"JoinGuild", nullptr, nullptr},
      {"CdnReport", nullptr, nullptr},
      {"CreateRole ", nullptr, nullptr},
      {1, nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.dump());
    app_.simulated->clearCalls();
    // Sent requests pile up over the loop, whereas the channel's calls are cleared, so this side
    // is compared with a count taken before the message.
    const size_t reports = app_.transport->sentTo(talvor_test::kAppTestRolePath).size();
    // The values show the conversions: roleId 1234567 becomes text, level "12abc" is cut to "12",
    // serverId 3.9 to "3", and vipLevel "2" becomes the number 2 in the collect report.
    Json message = {{"method", "invokeLog"}, {"roleId", 1234567},  {"playerName", "Aster"},
                    {"level", "12abc"},      {"serverId", 3.9},    {"serverName", "Dawn"},
                    {"vipLevel", "2"},       {"partyName", "Owls"}};
    if (!c.type.is_null()) message["type"] = c.type;
    env_.log().clearCaptured();
    app_.sendAndDispatch(message.dump());
    // The channel has to finish before the calls are read, or the cases expecting no report could
    // pass too early.
    ASSERT_TRUE(app_.waitFor([&] { return app_.simulated->isIdle(); }));
    EXPECT_TRUE(env_.log().contains(
        "invokeLog " + (c.type.is_null() ? std::string("(null)") : platform::textForm(c.type))));
    const auto updates = app_.simulated->callsNamed(platform::kChannelSuperRoleUpdate);
    const auto sent = app_.transport->sentTo(talvor_test::kAppTestRolePath);
    if (!c.channelType) {
      EXPECT_TRUE(updates.empty());
      EXPECT_EQ(sent.size(), reports);
      continue;
    }
    ASSERT_EQ(updates.size(), 1u);
    const Json role = *platform::readJson(updates[0].text.value_or("")).value;
    EXPECT_EQ(role["role_type"], c.channelType);
    EXPECT_EQ(role["role_id"], "1234567");
    EXPECT_EQ(role["role_name"], "Aster");
    EXPECT_EQ(role["role_level"], "12");
    EXPECT_EQ(role["service_id"], "3");
    // The message has neither a balance nor a description; "0" and "extra" are filled in on the
    // way, here and in the collect report.
    EXPECT_EQ(role["money"], "0");
    EXPECT_EQ(role["describe"], "extra");
    ASSERT_EQ(sent.size(), reports + 1);
    EXPECT_EQ(sent.back().fields.at("action"), c.collectAction);
    // role_info is JSON text inside a form field, so it has to be parsed once more.
    const Json info = *platform::readJson(sent.back().fields.at("role_info")).value;
    EXPECT_EQ(info["vip"], 2);
    EXPECT_EQ(info["partyName"], "Owls");
    EXPECT_EQ(info["balance"], "0");
    EXPECT_EQ(info["extra"], "extra");
  }
  EXPECT_TRUE(app_.replies().empty());
}

TEST_F(ProxyPurchaseTest, CommandsOpenTheThreeShopPagesAndNothingElse) {
  // A command is named by a text "type" inside the "params" object. A number there, "params" given
  // as text, or a "type" beside "method" is logged as "(null)" and opens nothing.
  const struct {
    const char* message;
    const char* logged;
    const char* channelCall;  // nullptr: none
  } cases[] = {
      {R"({"method":"executeCommand","params":{"type":"762_open_gm_store"}})",
       "method:762_open_gm_store", platform::kChannelOpenGmShop},
      {R"({"method":"executeCommand","params":{"type":"762_open_resource_store"}})",
       "method:762_open_resource_store", platform::kChannelOpenResourceStore},
      {R"({"method":"executeCommand","params":{"type":"762_open_super_discount"}})",
       "method:762_open_super_discount", platform::kChannelOpenSuperDiscount},
      {R"({"method":"executeCommand","params":{"type":"getUDID"}})", "method:getUDID", nullptr},
      {R"({"method":"executeCommand","params":{"type":"goGM"}})", "method:goGM", nullptr},
      {R"({"method":"executeCommand","params":{"type":"fbzan"}})", "method:fbzan", nullptr},
      {R"({"method":"executeCommand","params":{"type":"addPush","id":1}})", "method:addPush",
       nullptr},
      {R"({"method":"executeCommand","params":{"type":"rmPush"}})", "method:rmPush", nullptr},
      {R"({"method":"executeCommand","params":{"type":"762_OPEN_GM_STORE"}})",
       "method:762_OPEN_GM_STORE", nullptr},
      {R"({"method":"executeCommand","params":{"type":7}})", "method:(null)", nullptr},
      {R"({"method":"executeCommand","params":"762_open_gm_store"})", "method:(null)", nullptr},
      {R"({"method":"executeCommand","type":"762_open_gm_store"})", "method:(null)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    app_.simulated->clearCalls();
    env_.log().clearCaptured();
    app_.sendAndDispatch(c.message);
    // The whole log is compared: the message's own line first, then the command's, including
    // commands that do nothing. The SDK was not started for this test, yet the shop pages still
    // reach the channel.
    EXPECT_EQ(env_.log().captured(), (std::vector<std::string>{"method:executeCommand", c.logged}));
    const auto calls = app_.simulated->calls();
    if (c.channelCall) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].operation, c.channelCall);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
  EXPECT_TRUE(app_.replies().empty());
}

TEST_F(ProxyPurchaseTest, TheOrderCacheKeepsTheMessageAndTheSQLiteStoreItsId) {
  const Json message = {{"method", "goPurchase"}, {"itemSDKId", "gem.60"}, {"itemPrice", 6}};
  proxy()->cacheOrder(message);
  const auto& data = env_.dataDirectory();
  // The file name is built from itemSDKId, which is why the next test is strict about what an id
  // may contain.
  EXPECT_TRUE(std::filesystem::exists(platform::AppFolders::temporaryDirectory(data) /
                                      "tmp_lkanujw_gem.60.jpx"));
  // "error!" is printed to standard output, not to the log, so it has to be captured there. It
  // appears on a successful load too and is no sign that the order is lost.
  testing::internal::CaptureStdout();
  const auto back = proxy()->loadOrderCache(std::string("gem.60"));
  // The file-kind store kept nothing: the value came without a file name.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error!\n");
  // The whole message comes back, with itemPrice still a number.
  EXPECT_EQ(back, message);
  EXPECT_TRUE(env_.log().contains("value2 gem.60"));
  EXPECT_TRUE(std::filesystem::exists(platform::AppFolders::documentsDirectory(data) / "QZASKOUP" /
                                      "xxikkjeys"));

  // An id that was not cached prints the same line, so only the empty result tells the two cases
  // apart.
  testing::internal::CaptureStdout();
  EXPECT_EQ(proxy()->loadOrderCache(std::string("other")), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error!\n");
}

TEST_F(ProxyPurchaseTest, AnItemSDKIdThatCouldLeaveTheTemporaryFolderTouchesNoFile) {
  const auto& data = env_.dataDirectory();
  const auto tmp = platform::AppFolders::temporaryDirectory(data);
  const auto documents = platform::AppFolders::documentsDirectory(data);
  // Two dots together are refused even inside a name, as in "x..y", while the single dot of
  // "gem.60" is allowed. The explicit length 3 keeps the NUL byte, which would otherwise end the
  // string after "a".
  const std::string ids[] = {"../../escape", "a/b", "..", "x..y", "", std::string("a\0b", 3), "/"};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    env_.log().clearCaptured();
    proxy()->cacheOrder({{"method", "goPurchase"}, {"itemSDKId", id}});
    EXPECT_TRUE(env_.log().anyContains("cannot name a file"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(proxy()->loadOrderCache(id), std::nullopt);
    // Nothing is printed, unlike for an unknown but valid id: the load stops before it gets as far
    // as the stores.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // is_empty throws if the folder does not exist, so this also relies on the temporary folder
  // being there.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  // The database folder is not even created, so the id is refused before the SQLite store is
  // opened.
  EXPECT_FALSE(std::filesystem::exists(documents / "QZASKOUP"));
  // Searches the whole data folder, because a path such as "../../escape" could land outside the
  // two folders checked above.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().filename().string().find("tmp_lkanujw_"), std::string::npos)
        << entry.path();
  }
}

}  // namespace
