// The "callNative" dispatcher, the replies the shell makes by itself and the
// reply path to the game.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/AppDelegate.h"
#include "app/QZASDKVRNOProxy.h"
#include "platform/core/Environment.h"
#include "platform/device/Device.h"
#include "platform/egret/EgretNativeIOS.h"
#include "platform/ui/UIPresenter.h"
#include "tests/support/AppTestSupport.h"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using talvor_test::AppHarness;

// A launched shell whose game has started, with nothing received yet.
class GameMessageChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.launch());
    ASSERT_TRUE(app_.startGame());
    app_.game->clearReceived();
    env_.log().clearCaptured();
  }

  talvor_test::TestEnvironment env_;
  AppHarness app_{env_};
};

TEST(GameRouteTest, EachMethodLeadsToItsOwnHandler) {
  const struct {
    const char* method;
    const char* handler;
  } routes[] = {
      {"goLogin", "goLogin: then saveArea"},
      {"goLogout", "goLogout:"},
      {"goSwitchUser", "goSwitchUser:"},
      {"restart", "restart:"},
      {"copyToClipBoard", "copyToClipBoard:"},
      {"getChannelName", "getChannelName:"},
      {"onFinallyExitGame", "onFinallyExitGame:"},
      {"goPurchase", "goPurchase:"},
      {"goPaySubs", "onGoPaySubs:"},
      {"exchangeCode", "exchangeCode:"},
      {"showTool", "showTool_waited:"},
      {"invokeLog", "invokeLog:"},
      {"executeCommand", "executeCommand:"},
      {"runRuntime", "runRuntime_order:"},
      {"exitGameDialog", "exitGameDialog_seats:"},
      {"openURL", "openurl:"},
      {"ploading", "nothing"},
      {"saveArea", "the safe-area message"},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.method);
    const shell::GameRoute* found = shell::AppDelegate::routeForMethod(route.method);
    ASSERT_TRUE(found);
    EXPECT_STREQ(found->handler, route.handler);
  }
  // Letter case, white space and every byte count.
  const std::string near_misses[] = {"GoLogin",
                                     "gologin",
                                     "goLogin ",
                                     " goLogin",
                                     "goPurchase\t",
                                     "openurl",
                                     "saveArea\n",
                                     "SaveArea",
                                     std::string("goLogin\0x", 9),
                                     "goPaySub",
                                     "onGoPaySubs",
                                     "showTool_waited",
                                     ""};
  for (const auto& method : near_misses) {
    SCOPED_TRACE(method);
    EXPECT_EQ(shell::AppDelegate::routeForMethod(method), nullptr);
  }
}

TEST_F(GameMessageChannelTest, OnlyTheShellsOwnRoutesAnswer) {
  const struct {
    const char* method;
    size_t call_js;
    size_t call_js_start;
    size_t opened;
  } cases[] = {
      {"goLogin", 1, 0, 0},        {"goLogout", 0, 0, 0},       {"goSwitchUser", 0, 0, 0},
      {"restart", 0, 0, 0},        {"getChannelName", 0, 0, 0}, {"onFinallyExitGame", 0, 0, 0},
      {"goPaySubs", 0, 0, 0},      {"showTool", 0, 0, 0},       {"runRuntime", 0, 0, 0},
      {"exitGameDialog", 0, 0, 0}, {"openURL", 0, 0, 1},        {"ploading", 0, 0, 0},
      {"saveArea", 0, 1, 0},       {"GoLogin", 0, 0, 0},        {"saveArea ", 0, 0, 0},
      {"openurl", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    app_.game->clearReceived();
    env_.log().clearCaptured();
    const size_t opened_before = app_.application->openedURLs().size();
    Json message = {{"method", c.method}, {"url", "https://www.talvor.example/news"}};
    app_.delegate->handleMsg(message.dump());
    // Replies are made inside the dispatcher, on the main thread.
    EXPECT_EQ(app_.game->receivedOn("callJS").size(), c.call_js);
    EXPECT_EQ(app_.game->receivedOn("callJSStart").size(), c.call_js_start);
    EXPECT_EQ(app_.application->openedURLs().size() - opened_before, c.opened);
    ASSERT_FALSE(env_.log().captured().empty());
    EXPECT_EQ(env_.log().captured().front(), std::string("method:") + c.method);
  }
}

TEST_F(GameMessageChannelTest, BadMessagesLogANullMethodAndAnswerNothing) {
  const std::string deep(100000, '[');
  const std::string deep_object = "{\"method\":\"goLogin\",\"x\":" + std::string(100000, '[');
  const std::string huge_garbage(10 * 1024 * 1024, 'x');
  // Read to its very end before it fails.
  const std::string huge_unterminated =
      "{\"method\":\"goLogin\",\"x\":\"" + std::string(10 * 1024 * 1024, 'p');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "goLogin"},
      {"truncated", "{\"method\":\"goLogin\""},
      {"array", "[{\"method\":\"goLogin\"}]"},
      {"bare text", "\"goLogin\""},
      {"number method", "{\"method\":5}"},
      {"null method", "{\"method\":null}"},
      {"object method", "{\"method\":{\"name\":\"goLogin\"}}"},
      {"no method", "{\"Method\":\"goLogin\"}"},
      {"invalid UTF-8", "{\"method\":\"go\xff\xfeLogin\"}"},
      {"deep nesting", deep},
      {"deep nesting inside", deep_object},
      {"10 MB of garbage", huge_garbage},
      {"10 MB unterminated", huge_unterminated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.log().clearCaptured();
    app_.delegate->handleMsg(c.text);
    env_.runUntilIdle();
    EXPECT_EQ(env_.log().captured(), std::vector<std::string>{"method:(null)"});
    EXPECT_TRUE(app_.game->received().empty());
  }
}

TEST_F(GameMessageChannelTest, AHugeWellFormedMessageIsStillServed) {
  Json message = {{"method", "goLogin"}, {"padding", std::string(1024 * 1024, 'p')}};
  app_.delegate->handleMsg(message.dump());
  const auto replies = app_.game->receivedOn("callJS");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (Json{{"method", "setStatusBar"}, {"statusBarHeight", 52}}));
}

TEST_F(GameMessageChannelTest, GameMessagesArriveAsynchronouslyInOrder) {
  app_.game->send(R"({"method":"goLogin"})");
  app_.game->send(R"({"method":"saveArea"})");
  app_.game->send(R"({"method":"goLogin"})");
  EXPECT_TRUE(app_.game->received().empty());  // nothing runs inside the game's call
  env_.runUntilIdle();
  const auto received = app_.game->received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].name, "callJS");
  EXPECT_EQ(received[1].name, "callJSStart");
  EXPECT_EQ(received[2].name, "callJS");
  // The second "goLogin" finds the first login under way: only the dispatcher logs it.
  EXPECT_EQ(env_.log().captured(),
            (std::vector<std::string>{"method:goLogin", "调用登录", "method:saveArea",
                                      "languageCode : en-GB", "method:goLogin"}));
}

// Status bar and safe area for one device: a fresh shell per case.
struct Insets {
  double top, left, bottom, right;
};

TEST(SafeAreaTest, StatusBarAndSafeAreaFollowTheTopInsetRule) {
  const struct {
    Insets insets;
    int status_bar;
    Json safe_area;
  } cases[] = {
      {{47, 0, 34, 0}, 52, {{"top", 52}, {"left", 0}, {"bottom", 34}, {"right", 0}}},
      {{20, 0, 0, 0}, 25, {{"top", 25}, {"left", 0}, {"bottom", 0}, {"right", 0}}},
      {{0.5, 0, 0, 0}, 0, {{"top", 0}, {"left", 0}, {"bottom", 0}, {"right", 0}}},
      {{0, 0, 0, 0}, 0, {{"top", 0}, {"left", 0}, {"bottom", 0}, {"right", 0}}},
      {{44.9, 12.7, 20.99, 3.2}, 49, {{"top", 49}, {"left", 12}, {"bottom", 20}, {"right", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insets.top);
    talvor_test::TestEnvironment env;
    AppHarness::Options options;
    options.profile = {{"SafeAreaTop", c.insets.top},
                       {"SafeAreaLeft", c.insets.left},
                       {"SafeAreaBottom", c.insets.bottom},
                       {"SafeAreaRight", c.insets.right}};
    AppHarness app(env, options);
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.startGame());
    app.delegate->handleMsg(R"({"method":"goLogin"})");
    app.delegate->handleMsg(R"({"method":"saveArea"})");
    const auto replies = app.game->receivedOn("callJS");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Json{{"method", "setStatusBar"}, {"statusBarHeight", c.status_bar}}));
    const auto safe = app.game->receivedOn("callJSStart");
    ASSERT_EQ(safe.size(), 1u);
    EXPECT_EQ(safe[0], c.safe_area);
    // Both go out as the platform's pretty JSON.
    for (const auto& text : app.game->received()) {
      EXPECT_NE(text.value.find("\" : "), std::string::npos) << text.value;
    }
  }
}

TEST(LanguageTest, TheCountrySuffixOfTheFirstLanguageIsRemoved) {
  const struct {
    std::vector<std::string> languages;
    std::optional<std::string> country;
    std::string expected;
  } cases[] = {
      {{"zh-Hans-CN", "en-US"}, "CN", "zh-Hans"},
      {{"en-US"}, "US", "en"},
      {{"en-GB"}, "US", "en-GB"},
      {{"en-US-US"}, "US", "en"},  // every occurrence goes
      {{"pt-BR"}, std::nullopt, "pt-BR"},
      {{"fr-FR"}, "", "fr-FR"},  // an empty country is no country
  };
  talvor_test::TestEnvironment env;
  auto delegate = std::make_shared<shell::AppDelegate>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Json profile = {{"PreferredLanguages", c.languages}};
    if (c.country) profile["LocaleCountry"] = *c.country;
    env.env().set<platform::Device>(
        std::make_shared<platform::Device>(profile, env.dataDirectory()));
    EXPECT_EQ(delegate->getSystemLanguage(), c.expected);
  }
}

TEST_F(GameMessageChannelTest, RepliesOffTheMainThreadReachTheRuntimeOnTheMainThread) {
  auto proxy = app_.delegate->proxy();
  proxy->callJS({{"method", "onMain"}});
  ASSERT_EQ(app_.game->received().size(), 1u);  // handed over at once
  EXPECT_TRUE(app_.game->received()[0].onMainThread);

  std::thread channel_thread([proxy] { proxy->callJS({{"method", "loginCB"}}); });
  channel_thread.join();
  EXPECT_EQ(app_.game->received().size(), 1u);  // not yet: it travels through the main queue
  env_.runUntilIdle();
  const auto received = app_.game->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].name, "callJS");
  EXPECT_TRUE(received[1].onMainThread);
  EXPECT_EQ(platform::readJson(received[1].value).value, (Json{{"method", "loginCB"}}));

  // A reply that does not write as JSON is not sent.
  proxy->callJS({{"method", "bad\xff"}});
  env_.runUntilIdle();
  EXPECT_EQ(app_.game->received().size(), 2u);
}

TEST(ReplyBeforeStartTest, RepliesBeforeTheGameStartsAreDropped) {
  talvor_test::TestEnvironment env;
  AppHarness app(env);
  ASSERT_TRUE(app.launch());
  app.delegate->handleMsg(R"({"method":"goLogin"})");
  app.delegate->handleMsg(R"({"method":"saveArea"})");
  ASSERT_TRUE(app.startGame());
  EXPECT_TRUE(app.game->received().empty());
}

TEST_F(GameMessageChannelTest, OpenURLOpensOnlyAUsableURL) {
  const struct {
    const char* name;
    Json message;
    std::optional<std::string> opened;
  } cases[] = {
      {"https",
       {{"method", "openURL"}, {"url", "https://www.talvor.example/a?b=1"}},
       "https://www.talvor.example/a?b=1"},
      {"other scheme", {{"method", "openURL"}, {"url", "talvorvrno://x"}}, "talvorvrno://x"},
      {"missing", {{"method", "openURL"}}, std::nullopt},
      {"number", {{"method", "openURL"}, {"url", 7}}, std::nullopt},
      {"empty", {{"method", "openURL"}, {"url", ""}}, std::nullopt},
      {"space", {{"method", "openURL"}, {"url", "https://a b"}}, std::nullopt},
      {"bad escape", {{"method", "openURL"}, {"url", "https://a/%zz"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = app_.application->openedURLs();
    app_.delegate->handleMsg(c.message.dump());
    const auto after = app_.application->openedURLs();
    if (c.opened) {
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after.back(), *c.opened);
    } else {
      EXPECT_EQ(after.size(), before.size());
    }
    EXPECT_TRUE(app_.game->received().empty());
  }
  // Headless: recorded and shown, never handed to another program.
  EXPECT_TRUE(platform::UIPresenter::current().contains(
      "[open URL] https://www.talvor.example/a?b=1 (headless: recorded, not opened)"));
}

}  // namespace
