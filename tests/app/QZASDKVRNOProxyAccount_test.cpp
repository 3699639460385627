// The bridge proxy's SDK start, login and logout, clipboard copy and the
// messages it accepts and ignores, with the real SDK facade, the simulated
// channel on its own thread and a transport that answers by path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/QZASDKVRNOProxy.h"
#include "platform/channel/SimulatedChannel.h"
#include "platform/core/Environment.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIPresenter.h"
#include "sdk/TalvorManager.h"
#include "tests/support/AppTestSupport.h"

namespace {

using platform::Json;
using talvor_test::AppHarness;

AppHarness::Options simulated(Json profile = Json::object()) {
  AppHarness::Options options;
  options.simulatedChannel = true;
  options.profile = std::move(profile);
  return options;
}

size_t countOf(const std::vector<Json>& replies, const std::string& method) {
  return static_cast<size_t>(std::count_if(replies.begin(), replies.end(), [&](const Json& r) {
    return r.is_object() && r.value("method", "") == method;
  }));
}

// A launched shell whose game has started; the SDK's start is up to the test.
class ProxyAccountTest : public ::testing::Test {
 protected:
  explicit ProxyAccountTest(AppHarness::Options options = simulated()) : app_(env_, options) {}

  void SetUp() override {
    ASSERT_TRUE(app_.launch());
    ASSERT_TRUE(app_.startGame());
    app_.game->clearReceived();
  }

  std::shared_ptr<shell::QZASDKVRNOProxy> proxy() { return app_.delegate->proxy(); }
  bool waitForReplies(const std::string& method, size_t n) {
    return app_.waitFor([&] { return countOf(app_.replies(), method) >= n; });
  }
  size_t loginStarts() const {
    return app_.simulated->callsNamed(platform::kChannelLightLoginStart).size();
  }

  talvor_test::TestEnvironment env_;
  AppHarness app_;
};

TEST_F(ProxyAccountTest, TheProxyBecomesTheListenerOnlyOnInitStatus1) {
  auto sdk = talvor::TalvorManager::manager();
  // Creation asked for the start; no answer yet, so no listener.
  EXPECT_EQ(app_.transport->sentTo(talvor_test::kAppTestInitPath).size(), 1u);
  EXPECT_FALSE(sdk->managerDelegate());
  ASSERT_TRUE(app_.startSdk());
  EXPECT_FALSE(sdk->managerDelegate()->respondsToZwRechargeCallBack());

  const struct {
    const char* name;
    talvor::TalvorResultInfo result;
    bool registers;
  } cases[] = {
      {"status 0", {{"status", "0"}}, false},
      {"status 2", {{"status", "2"}}, false},
      {"no status", {}, false},
      {"status text", {{"status", "yes"}}, false},
      {"status 1", {{"status", "1"}}, true},
      {"leading digits", {{"status", " 1 ok"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sdk->addManagerDelegateWithListener(nullptr);
    proxy()->sdkInitCallback(c.result);
    EXPECT_EQ(sdk->managerDelegate() != nullptr, c.registers);
  }
}

TEST_F(ProxyAccountTest, AVerifiedLoginAnswersTheTokenAndLoginExtAfterTheStatusBar) {
  const std::string token = "AT-4f1c9e2b-only-for-the-game";
  ASSERT_TRUE(app_.startSdk());
  app_.answerLogins(token);

  app_.sendAndDispatch(R"({"method":"goLogin"})");
  ASSERT_TRUE(waitForReplies("loginCB", 1));
  const auto replies = app_.replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].value("method", ""), "setStatusBar");
  // The numbers are JSON numbers, not texts.
  EXPECT_EQ(replies[1], (Json{{"method", "loginCB"},
                              {"verify_token", token},
                              {"login_ext", {{"app_id", 102023}, {"cch_id", 761}}}}));
  EXPECT_TRUE(app_.game->received().back().onMainThread);
  EXPECT_FALSE(proxy()->isLogining());

  // The result is logged, never with the token.
  EXPECT_TRUE(env_.log().contains("调用登录"));
  EXPECT_TRUE(env_.log().anyContains("登录回调"));
  for (const auto& line : env_.log().captured())
    EXPECT_EQ(line.find(token), std::string::npos) << line;

  // A later "goLogin" starts a new login.
  app_.sendAndDispatch(R"({"method":"goLogin"})");
  ASSERT_TRUE(waitForReplies("loginCB", 2));
  EXPECT_EQ(loginStarts(), 2u);
}

TEST_F(ProxyAccountTest, AFailedLoginAnswersLoginCBAloneAndTheNextOneIsServed) {
  ASSERT_TRUE(app_.startSdk());
  app_.transport->answerPath(talvor_test::kAppTestLoginPath, R"({"code":4001,"msg":"sign error"})");

  app_.sendAndDispatch(R"({"method":"goLogin"})");
  ASSERT_TRUE(waitForReplies("loginCB", 1));
  EXPECT_EQ(app_.replies().back(), (Json{{"method", "loginCB"}}));
  EXPECT_TRUE(env_.log().anyContains("sign error"));  // the error goes no further than the log
  EXPECT_FALSE(proxy()->isLogining());

  app_.sendAndDispatch(R"({"method":"goLogin"})");
  ASSERT_TRUE(waitForReplies("loginCB", 2));
  EXPECT_EQ(loginStarts(), 2u);
}

TEST_F(ProxyAccountTest, ALoginAnsweredOnTheChannelThreadReachesTheGameOnTheMainThread) {
  // The SDK has not started: no verification URL, so the facade answers the
  // login at once on the channel's thread.
  app_.sendAndDispatch(R"({"method":"goLogin"})");
  ASSERT_TRUE(waitForReplies("loginCB", 1));
  const auto received = app_.game->received();
  ASSERT_EQ(received.size(), 2u);
  for (const auto& text : received) EXPECT_TRUE(text.onMainThread) << text.value;
  EXPECT_EQ(app_.replies().back(), (Json{{"method", "loginCB"}}));
  EXPECT_FALSE(proxy()->isLogining());
}

TEST_F(ProxyAccountTest, ALogoutStartedInsideTheChannelSendsOnGoLogout) {
  ASSERT_TRUE(app_.startSdk());
  app_.answerLogins("AT-1");
  app_.sendAndDispatch(R"({"method":"goLogin"})");
  ASSERT_TRUE(waitForReplies("loginCB", 1));

  app_.simulated->startLogout();  // no "goLogout" from the game
  ASSERT_TRUE(waitForReplies("onGoLogout", 1));
  EXPECT_EQ(app_.replies().back(), (Json{{"method", "onGoLogout"}}));
  EXPECT_TRUE(app_.game->received().back().onMainThread);
  EXPECT_TRUE(env_.log().anyContains("登出回调"));
}

TEST_F(ProxyAccountTest, GoLogoutAnswersNothingItselfOnlyTheChannelsReportDoes) {
  ASSERT_TRUE(app_.startSdk());
  app_.answerLogins("AT-1");
  app_.sendAndDispatch(R"({"method":"goLogin"})");
  ASSERT_TRUE(waitForReplies("loginCB", 1));
  app_.game->clearReceived();

  // Dispatched directly: the channel's answer can only reach the game
  // through the main queue, which nothing serves yet.
  app_.delegate->handleMsg(R"({"method":"goLogout"})");
  EXPECT_TRUE(app_.game->received().empty());
  EXPECT_EQ(app_.simulated->callsNamed(platform::kChannelLogout).size(), 1u);
  ASSERT_TRUE(waitForReplies("onGoLogout", 1));
  EXPECT_EQ(app_.replies().size(), 1u);

  // A logout result that is not status 1 (the facade makes none) answers nothing.
  proxy()->logoutCallback({{"status", "0"}});
  env_.runUntilIdle();
  EXPECT_EQ(app_.replies().size(), 1u);
}

class SilentChannelTest : public ProxyAccountTest {
 protected:
  SilentChannelTest() : ProxyAccountTest(simulated({{"ChannelLoginSilent", true}})) {}
};

TEST_F(SilentChannelTest, WhileALoginIsUnderWayFurtherGoLoginsAreIgnoredForGood) {
  ASSERT_TRUE(app_.startSdk());
  for (int i = 0; i < 3; ++i) app_.sendAndDispatch(R"({"method":"goLogin"})");
  ASSERT_TRUE(app_.waitFor([&] { return app_.simulated->isIdle(); }));
  // The dispatcher still answers each with the status bar.
  EXPECT_EQ(app_.replies(),
            std::vector<Json>(3, Json{{"method", "setStatusBar"}, {"statusBarHeight", 52}}));
  EXPECT_EQ(loginStarts(), 1u);
  const auto lines = env_.log().captured();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "调用登录"), 1);
  EXPECT_TRUE(proxy()->isLogining());
}

TEST_F(ProxyAccountTest, CopyToClipBoardFillsThePasteboardAndShowsAOneButtonAlert) {
  const struct {
    const char* message;
    std::optional<std::string> pasteboard;
  } cases[] = {
      {R"({"method":"copyToClipBoard","str":"TALVOR-42 邀请"})", "TALVOR-42 邀请"},
      {R"({"method":"copyToClipBoard","str":""})", ""},
      {R"({"method":"copyToClipBoard"})", std::nullopt},
      {R"({"method":"copyToClipBoard","str":42})", std::nullopt},
  };
  size_t alerts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    platform::UIPasteboard::generalPasteboard()->setString("before");
    app_.sendAndDispatch(c.message);
    EXPECT_EQ(platform::UIPasteboard::generalPasteboard()->string(), c.pasteboard);
    const auto shown = platform::UIPresenter::current().alerts();
    ASSERT_EQ(shown.size(), ++alerts);
    EXPECT_EQ(shown.back().title, std::nullopt);
    EXPECT_EQ(shown.back().message, "已复制到粘贴板");
    EXPECT_EQ(shown.back().buttons, std::vector<std::string>{"确定"});
  }
  EXPECT_TRUE(app_.game->received().empty());
}

TEST(ProxyNoPasteboardTest, WithoutAPasteboardTheAlertSaysTheCopyFailed) {
  talvor_test::TestEnvironment env;
  AppHarness app(env, simulated({{"NoPasteboard", true}}));
  ASSERT_TRUE(app.launch());
  ASSERT_TRUE(app.startGame());
  app.sendAndDispatch(R"({"method":"copyToClipBoard","str":"x"})");
  const auto shown = platform::UIPresenter::current().alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "复制失败");
  EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"确定"});
}

TEST_F(ProxyAccountTest, AcceptedMessagesDoNothingAndAnswerNothing) {
  ASSERT_TRUE(app_.startSdk());
  env_.runUntilIdle();  // the start's own reports are answered and logged
  const size_t requests = app_.transport->sent().size();
  app_.simulated->clearCalls();
  env_.log().clearCaptured();
  const char* methods[] = {"goSwitchUser", "restart",  "getChannelName", "onFinallyExitGame",
                           "goPaySubs",    "showTool", "runRuntime",     "exitGameDialog"};
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    app_.sendAndDispatch(Json{{"method", method}, {"action", "monthly"}, {"url", "x"}}.dump());
    EXPECT_EQ(env_.log().captured().back(), std::string("method:") + method);
  }
  ASSERT_TRUE(app_.waitFor([&] { return app_.simulated->isIdle(); }));
  EXPECT_TRUE(app_.game->received().empty());
  EXPECT_EQ(env_.log().captured().size(), std::size(methods));
  EXPECT_EQ(app_.transport->sent().size(), requests);
  EXPECT_TRUE(app_.simulated->calls().empty());
  EXPECT_TRUE(platform::UIPresenter::current().alerts().empty());
}

}  // namespace
